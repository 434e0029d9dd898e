#!/usr/bin/env bash
# Start-up benchmark: first paint of the page and memory of the process tree, for the cockpit and
# for two anchors showing the same built page under the same Xvfb: Chromium --app and WebKitGTK's
# MiniBrowser. Prints the cockpit's ratios against Chromium --app.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 bench/startup/startup_bench.py "${@}"
