#!/usr/bin/env bash
# make screenshot-window-web: the real dev cockpit on a private Xvfb, signed in through the dev stack,
# its daemon driving a real headless Chromium. The operator's steps with real input: a click in the
# composer, "open demo" and Enter, A to clear the request; then "tap Add item" and A again. Saves
#   artifacts/window-web.png   the deck with the demo page live after the cleared tap
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${VELLUMCORD_RUN_BUS:-}" ]]; then
  VELLUMCORD_RUN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
[[ -x /usr/bin/chromium ]] || { echo "[run] the real web needs /usr/bin/chromium (Debian's chromium)" >&2; exit 1; }
export VELLUMCORD_WEB_DRIVER=chromium
source scripts/signed-in-window.sh
start_signed_in_window "$OUT/window-web-sign-in.png" "$OUT/window-web-deck.png"

# Tells the agent one line through the composer (bottom of the right-hand column), then moves the
# pointer out of the text field with a click on the header's empty middle so A reaches the deck.
tell() {
  xdotool mousemove --window "$window" $((WIDTH - 200)) $((HEIGHT - 45)) click 1
  sleep 0.5
  # One key press at a time: under load the window takes a burst of synthetic keys late.
  local i c
  for ((i = 0; i < ${#1}; i++)); do
    c="${1:i:1}"
    [[ "$c" == " " ]] && c=space
    xdotool key "$c"
    sleep 0.15
  done
  sleep 1
  xdotool key Return
  sleep 1.5
  xdotool mousemove --window "$window" $((WIDTH / 2)) 28 click 1
}
approve() {
  sleep 1.5
  xdotool key a
}

tell "open demo"
approve
sleep 12
tell "tap Add item"
approve
sleep 6
import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/window-web.png"
echo "[screenshot] $OUT/window-web.png" >&2
