#!/usr/bin/env bash
# make run: the dev stack and the dev cockpit, the dev build handling "vellumcord" links while it
# runs (the handler found before is put back at the end). On the user's display a person signs in
# through their browser. Without a display: a private Xvfb and session bus (whose own lines go to
# build/dev/session-bus.log), a keyring unlocked in a private tree, a stub browser that
# approves the sign-in, and two screenshots — the sign-in screen (artifacts/cockpit.png) and the
# signed-in deck (artifacts/cockpit-deck.png). Runs until the window closes or Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -z "${VELLUMCORD_RUN_BUS:-}" ]]; then
  # A callback launch reaches the running window over the session bus: give the run one. The bus
  # and what it starts (the accessibility bus and its registry) write to a log of their own, not
  # between the cockpit's lines; the run's own output and standard error ride along as
  # descriptors 3 and 4.
  mkdir -p build/dev
  exec 3>&1 4>&2
  VELLUMCORD_RUN_BUS=1 VELLUMCORD_RUN_STREAMS=1 exec dbus-run-session -- "$0" "$@" >build/dev/session-bus.log 2>&1
fi
if [[ -n "${VELLUMCORD_RUN_STREAMS:-}" ]]; then
  exec 1>&3 2>&4 3>&- 4>&-
  unset VELLUMCORD_RUN_STREAMS
fi
source scripts/cockpit-display.sh
source scripts/sign-in-run.sh
finish() {
  cleanup
  stop_devstack
  restore_scheme_handler
  remove_private_handlers
}
trap finish EXIT
trap 'exit 130' INT TERM
start_display
start_devstack
# The daemon's relay link trusts the dev stack's CA besides the system's store.
export VELLUMCORD_EXTRA_CA_FILE="$(cd "$CA_DIR" && pwd)/ca.crt"
if [[ -n "$XVFB_PID" ]]; then
  use_private_handlers
  if [[ -n "${VELLUMCORD_RUN_BUS:-}" ]]; then
    start_private_keyring
  fi
else
  register_scheme_handler
fi
start_cockpit
if [[ -n "$XVFB_PID" ]]; then
  screenshot_when_shown || true
  sign_in_headless artifacts/cockpit-deck.png || true
  echo "[run] running; Ctrl+C ends the cockpit" >&2
fi
wait "$COCKPIT_PID" || true
COCKPIT_PID=""
