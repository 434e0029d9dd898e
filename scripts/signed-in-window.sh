# Sourced by the real-window screenshot scripts (after their re-start on a private session bus):
# the dev cockpit on a private Xvfb, signed in through the dev stack by the stub browser, and
# everything ended when the script ends.

# Always a private display, so the shots do not depend on the desktop the script runs on.
unset DISPLAY WAYLAND_DISPLAY
source scripts/cockpit-display.sh
source scripts/sign-in-run.sh
finish() {
  cleanup
  stop_devstack
  remove_private_handlers
}
trap finish EXIT
trap 'exit 130' INT TERM

OUT="${OUT:-artifacts}"
mkdir -p "$OUT"

# Starts and signs in the cockpit, saving the sign-in screen and the signed-in deck; sets window
# to the window's id and X, Y, WIDTH, HEIGHT to its place on the screen.
start_signed_in_window() { # sign-in-shot deck-shot
  start_display
  start_devstack
  use_private_handlers
  start_cockpit
  SHOT="$1" screenshot_when_shown
  sign_in_headless "$2"
  window=$(cockpit_window)
  eval "$(xdotool getwindowgeometry --shell "$window")"
}
