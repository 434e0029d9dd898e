# Sourced by run.sh: the dev stack beside the cockpit, the dev build as the handler of the
# "vellumcord" scheme while it runs, and — without a display — the browser step done by a stub.

DEVSTACK_PID=""
DEVSTACK_LOG=""
SCHEME_TREE=""          # a private XDG tree (headless runs), removed at the end
SCHEME_DESKTOP=""       # the desktop entry written into the user's own tree (runs on a display)
SCHEME_PREVIOUS=""      # the handler found before, put back at the end
SCHEME_REGISTERED=""
CA_DIR="${VELLUMCORD_DEVSTACK_CA:-build/dev/devstack/ca}"
DESKTOP_NAME="vellumcord-cockpit-dev.desktop"

start_devstack() {
  mkdir -p build/dev/devstack/state
  DEVSTACK_LOG="build/dev/devstack/devstack.log"
  python3 tools/devstack/devstack.py --ca-dir "$CA_DIR" --state-dir build/dev/devstack/state >"$DEVSTACK_LOG" 2>&1 &
  DEVSTACK_PID=$!
  local deadline=$((SECONDS + 60))
  until grep -q '^devstack ready' "$DEVSTACK_LOG" 2>/dev/null; do
    if ! kill -0 "$DEVSTACK_PID" 2>/dev/null || ((SECONDS > deadline)); then
      echo "[run] the dev stack did not start:" >&2
      cat "$DEVSTACK_LOG" >&2
      return 1
    fi
    sleep 0.2
  done
  echo "[run] $(grep '^devstack ready' "$DEVSTACK_LOG") — log: $DEVSTACK_LOG" >&2
  export VELLUMCORD_DEVSTACK_CA="$PWD/$CA_DIR"
  # The reference daemon trusts the dev stack's CA for the relay.
  export VELLUMCORD_EXTRA_CA_FILE="$PWD/$CA_DIR/ca.crt"
}

stop_devstack() {
  if [[ -n "$DEVSTACK_PID" ]] && kill -0 "$DEVSTACK_PID" 2>/dev/null; then
    kill -TERM "$DEVSTACK_PID" 2>/dev/null || true
    wait "$DEVSTACK_PID" 2>/dev/null || true
  fi
  DEVSTACK_PID=""
}

write_desktop_entry() { # file name exec-line
  cat >"$1" <<EOF
[Desktop Entry]
Type=Application
Name=$2
Exec=$3
NoDisplay=true
Terminal=false
MimeType=x-scheme-handler/vellumcord;
EOF
}

# On the user's display: the dev build becomes the user's handler of "vellumcord" until it ends.
register_scheme_handler() {
  local apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$apps"
  SCHEME_PREVIOUS=$(xdg-mime query default x-scheme-handler/vellumcord 2>/dev/null || true)
  SCHEME_DESKTOP="$apps/$DESKTOP_NAME"
  write_desktop_entry "$SCHEME_DESKTOP" "Vellumcord cockpit (dev build)" "$PWD/$COCKPIT %u"
  xdg-mime default "$DESKTOP_NAME" x-scheme-handler/vellumcord
  SCHEME_REGISTERED=1
  echo "[run] the dev build handles vellumcord:// links while it runs (was: ${SCHEME_PREVIOUS:-none})" >&2
}

restore_scheme_handler() {
  [[ -n "$SCHEME_REGISTERED" ]] || return 0
  SCHEME_REGISTERED=""
  if [[ -n "$SCHEME_PREVIOUS" && "$SCHEME_PREVIOUS" != "$DESKTOP_NAME" ]]; then
    xdg-mime default "$SCHEME_PREVIOUS" x-scheme-handler/vellumcord || true
  else
    local list="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
    [[ -f "$list" ]] && sed -i "\|^x-scheme-handler/vellumcord=$DESKTOP_NAME;\?\$|d" "$list"
  fi
  rm -f "$SCHEME_DESKTOP"
  echo "[run] vellumcord:// links go back to: ${SCHEME_PREVIOUS:-no handler}" >&2
}

# Without a display: a private XDG tree in which the stub browser opens http(s) addresses and the
# dev build handles "vellumcord" links; nothing of the user's own settings is touched.
use_private_handlers() {
  SCHEME_TREE=$(mktemp -d -t vellumcord-run-XXXXXX)
  export XDG_CONFIG_HOME="$SCHEME_TREE/config" XDG_DATA_HOME="$SCHEME_TREE/data" XDG_CACHE_HOME="$SCHEME_TREE/cache"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
  export VELLUMCORD_STUB_BROWSER_LOG="$SCHEME_TREE/browser.log"
  write_desktop_entry "$XDG_DATA_HOME/applications/$DESKTOP_NAME" "Vellumcord cockpit (dev build)" "$PWD/$COCKPIT %u"
  cat >"$XDG_DATA_HOME/applications/stub-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Stub browser
Exec=python3 $PWD/tools/devstack/stub_browser.py %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
  cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=stub-browser.desktop
x-scheme-handler/https=stub-browser.desktop
x-scheme-handler/vellumcord=$DESKTOP_NAME
EOF
  echo "[run] no display: a stub browser approves sign-ins; vellumcord:// links go to the dev build ($SCHEME_TREE)" >&2
}

# On the run's own session bus (headless): its Secret Service is a login keyring made and unlocked
# in the private tree, so the cockpit keeps its data protection key there without a password
# prompt, which would have no display to open. It ends with the bus.
start_private_keyring() {
  mkdir -m 700 "$SCHEME_TREE/run"
  printf vellumcord | env -u GNOME_KEYRING_CONTROL XDG_RUNTIME_DIR="$SCHEME_TREE/run" \
    gnome-keyring-daemon --unlock --components=secrets >"$SCHEME_TREE/keyring.log" 2>&1 ||
    echo "[run] the private keyring did not start: $(cat "$SCHEME_TREE/keyring.log")" >&2
}

remove_private_handlers() {
  [[ -n "$SCHEME_TREE" ]] && rm -rf "$SCHEME_TREE"
  SCHEME_TREE=""
}

# The window's id, once it shows.
cockpit_window() {
  xdotool search --onlyvisible --name '^Vellumcord' 2>/dev/null | head -1 || true
}

# Headless: presses "Sign in with Keyvane →" (the face's only button: Tab then Enter), waits for
# the stub browser's approval and the account, then saves the signed-in deck.
sign_in_headless() {
  local shot_deck="$1" window deadline
  window=$(cockpit_window)
  [[ -n "$window" ]] || { echo "[run] no cockpit window" >&2; return 1; }
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
  xdotool key --window "$window" Tab Return
  deadline=$((SECONDS + 90))
  until grep -q '"GET /api/account/me HTTP/1.1" 200' "$DEVSTACK_LOG" 2>/dev/null; do
    if ((SECONDS > deadline)); then
      echo "[run] the sign-in did not complete; browser log:" >&2
      cat "$VELLUMCORD_STUB_BROWSER_LOG" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.5
  done
  echo "[run] signed in through the stub browser" >&2
  # Let the deck link to the daemon and show its first frames.
  sleep 5
  import -silent -window "$window" "$shot_deck"
  echo "[run] screenshot of the signed-in deck: $shot_deck" >&2
}
