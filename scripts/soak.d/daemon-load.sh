#!/usr/bin/env bash
# Soak: 20 clients on one reference daemon with 8 devices polled every 1500 ms, one client paused,
# turns asking for clearance all along (VELLUMCORD_LOAD_SECONDS, 120 by default). Prints frame
# rates, the daemon's memory and what any reading client missed; fails when one missed anything.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/daemon-load/load.mjs "${VELLUMCORD_LOAD_SECONDS:-120}"
