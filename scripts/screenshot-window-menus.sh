#!/usr/bin/env bash
# make screenshot-window-menus: the real dev cockpit on a private Xvfb and session bus, signed in
# through the dev stack by the stub browser, then driven with real input: a click on the avatar
# opens the account menu, Enter picks "Settings" (the open menu holds the focus on its first item).
# Each state is captured from the X root (import -window root) and cut to the window:
#   artifacts/window-sign-in.png       the sign-in screen before the sign-in
#   artifacts/window-deck.png          the signed-in deck
#   artifacts/window-header.png        the header
#   artifacts/window-account-menu.png  the header's right end with the account menu open
#   artifacts/window-settings.png      the settings dialog open
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${VELLUMCORD_RUN_BUS:-}" ]]; then
  # A private session bus: the callback launch reaches the running window over it.
  VELLUMCORD_RUN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
source scripts/signed-in-window.sh
start_signed_in_window "$OUT/window-sign-in.png" "$OUT/window-deck.png"

shoot() { # name geometry-within-the-window
  local name="$1" crop="$2" w h x y
  IFS='x+' read -r w h x y <<<"$crop"
  import -silent -window root -crop "${w}x${h}+$((X + x))+$((Y + y))" +repage "$OUT/$name.png"
  echo "[screenshot] $OUT/$name.png" >&2
}

shoot window-deck "${WIDTH}x${HEIGHT}+0+0"
shoot window-header "${WIDTH}x64+0+0"

# The avatar: a 30 px circle, the header's last item, 18 px from its right edge, in the middle of
# the 56 px header.
xdotool mousemove --window "$window" $((WIDTH - 18 - 15)) 28 click 1
sleep 1.5
shoot window-account-menu "560x240+$((WIDTH - 560))+0"

# The open menu puts the focus on its first item, "Settings": Enter picks it.
xdotool key --window "$window" Return
sleep 1.5
shoot window-settings "${WIDTH}x${HEIGHT}+0+0"
