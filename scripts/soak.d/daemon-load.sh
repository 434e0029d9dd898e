#!/usr/bin/env bash
# Soak: 20 clients on one reference daemon with 8 devices polled every 1500 ms, one client stalled
# until it passes the per-client bound (VELLUMCORD_LOAD_QUEUE_BYTES, 8 MiB by default) and is
# dropped, then reconnects; turns asking for clearance all along (VELLUMCORD_LOAD_SECONDS, 120 by
# default). Prints the stalled client's queue, the daemon's memory, frame rates and what any client
# missed; fails when an invariant does not hold or a reading client got fewer than half its frames.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/daemon-load/load.mjs --seconds "${VELLUMCORD_LOAD_SECONDS:-120}" --clients 20 --devices 8 \
  --queue-bytes "${VELLUMCORD_LOAD_QUEUE_BYTES:-8388608}" --min-frames-per-poll 0.5
