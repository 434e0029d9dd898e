#!/usr/bin/env bash
# Forwarding benchmark: the daemon supervisor against `cat` moving the same bytes, one run each,
# printed as a ratio. The forwarder's own output (the copied daemon lines) goes to /dev/null.
# Usage: bench/forwarding/run.sh [preset] [stderr-MiB] [line-bytes] [stdout-MiB]
set -euo pipefail
cd "$(dirname "$0")/../.."
preset="${1:-dev}"
shift || true
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j2 --target forwarding_bench >/dev/null
"build/$preset/shell/daemon/forwarding_bench" "$@" 2>/dev/null
