#!/usr/bin/env bash
# make run: the dev cockpit on the user's display; without one, on a private Xvfb with a
# screenshot of its window in artifacts/cockpit.png. Runs until the window closes or Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cockpit-display.sh
trap cleanup EXIT
trap 'exit 130' INT TERM
start_display
start_cockpit
if [[ -n "$XVFB_PID" ]]; then
  screenshot_when_shown || true
  echo "[run] running; Ctrl+C ends the cockpit" >&2
fi
wait "$COCKPIT_PID" || true
COCKPIT_PID=""
