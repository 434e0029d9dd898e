#!/usr/bin/env bash
# 100 start/stop cycles of the daemon supervisor against misbehaving stand-ins (crashing, flooding,
# invalid UTF-8, a child keeping standard error open in and out of the daemon's group), counting
# orphans, zombies and leaked descriptors or threads: in the dev build, under ASan + UBSan and under
# ThreadSanitizer. The tsan preset also runs the supervisor's tests (those labelled tsan).
#
# Usage: scripts/soak.d/20-supervisor-cycles.sh [CYCLES]
set -euo pipefail
cd "$(dirname "$0")/../.."
cycles="${1:-100}"

cmake --preset dev >/dev/null
cmake --build build/dev --target supervisor_cycles supervisor_helper
cmake --preset asan >/dev/null
cmake --build build/asan --target supervisor_cycles supervisor_helper
cmake --preset tsan >/dev/null
cmake --build --preset tsan

echo "--- dev build"
build/dev/shell/daemon/supervisor_cycles --cycles "$cycles"
echo "--- ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/shell/daemon/supervisor_cycles --cycles "$cycles"
echo "--- ThreadSanitizer"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/shell/daemon/supervisor_cycles --cycles "$cycles"
ctest --preset tsan
