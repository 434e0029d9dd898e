#!/usr/bin/env bash
# The daemon's cost of one frame: the simulated renderer per platform beside a real headless
# Chromium's screenshot of the demo page, as ratios of the simulated web frame (the anchor).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec build/dev/bin/vellumcord-daemon-frame-bench
