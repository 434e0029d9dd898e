#!/usr/bin/env bash
# make screenshot-window-agent: the window.agent test of the dev build (the real cockpit on a
# private Xvfb and session bus, signed in through the dev stack, a real MCP client on the official
# SDK at the controls of its daemon, the demo site in Debian's Chromium), told to save the window
# while the agent's tap waits on its card:
#   artifacts/window-agent.png   the deck with the card "my-agent · tap “Add item” on web-1" up
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${OUT:-artifacts}"
mkdir -p "$OUT"
shot="$(realpath "$OUT")/window-agent.png"
rm -f "$shot"
VELLUMCORD_WINDOW_AGENT_SHOT="$shot" ctest --preset dev -R '^window\.agent$' --output-on-failure
[[ -s "$shot" ]] || { echo "[screenshot] the test saved no $shot (skipped without Chromium?)" >&2; exit 1; }
echo "[screenshot] $shot" >&2
