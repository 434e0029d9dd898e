# Shared by run.sh and screenshot.sh (sourced): start the cockpit on the user's display, or on a
# private Xvfb when there is none, and wait until its window shows the page.

COCKPIT="${COCKPIT:-build/dev/bin/vellumcord-cockpit}"
SHOT="${SHOT:-artifacts/cockpit.png}"
XVFB_PID=""
COCKPIT_PID=""

cleanup() {
  if [[ -n "$COCKPIT_PID" ]] && kill -0 "$COCKPIT_PID" 2>/dev/null; then
    kill -TERM "$COCKPIT_PID" 2>/dev/null || true   # the cockpit quits cleanly on SIGTERM
    wait "$COCKPIT_PID" 2>/dev/null || true
  fi
  if [[ -n "$XVFB_PID" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}

start_display() {
  if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    return
  fi
  local number
  for number in $(seq 120 399); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
    Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$number ]] && break
      sleep 0.1
    done
    if kill -0 "$XVFB_PID" 2>/dev/null && [[ -e /tmp/.X11-unix/X$number ]]; then
      export DISPLAY=":$number"
      echo "[run] no display: the cockpit runs on Xvfb $DISPLAY" >&2
      return
    fi
    XVFB_PID=""
  done
  echo "[run] no free X display for Xvfb" >&2
  exit 1
}

start_cockpit() {
  [[ -x "$COCKPIT" ]] || { echo "[run] $COCKPIT is not built (make build)" >&2; exit 1; }
  "$COCKPIT" &
  COCKPIT_PID=$!
}

# Waits until the cockpit's window shows the page's own background over most of it, then saves a
# screenshot of the window to $SHOT. Only under X11 (Xvfb or an X session).
screenshot_when_shown() {
  [[ -n "${DISPLAY:-}" ]] || { echo "[run] screenshots need an X display" >&2; return 1; }
  local window="" deadline=$((SECONDS + 90))
  while ((SECONDS < deadline)); do
    kill -0 "$COCKPIT_PID" 2>/dev/null || { echo "[run] the cockpit ended" >&2; return 1; }
    window=$(xdotool search --onlyvisible --name '^Vellumcord$' 2>/dev/null | head -1 || true)
    if [[ -n "$window" ]]; then
      local share
      share=$(import -silent -window "$window" png:- 2>/dev/null | convert - -fuzz 4% -fill black +opaque '#0a0d0a' \
        -fill white -opaque '#0a0d0a' -format '%[fx:mean]' info: 2>/dev/null || echo 0)
      if awk -v s="$share" 'BEGIN { exit !(s >= 0.6) }'; then
        mkdir -p "$(dirname "$SHOT")"
        import -silent -window "$window" "$SHOT"
        echo "[run] screenshot of the cockpit window: $SHOT" >&2
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "[run] the window did not show the page in time" >&2
  return 1
}
