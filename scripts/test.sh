#!/usr/bin/env bash
# The whole test suite, in order: the style gates, C++ under dev and asan, the page's unit and component tests,
# then the browser end-to-end tests against the reference daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-style.sh
# The C++ tests mostly wait (on timers, child processes and windows), so ctest runs twice as many at
# once as there are cores; tests that share a fixed port or the display hold a RESOURCE_LOCK. The dev
# and asan runs stay one after the other: a lock holds only inside one ctest run, and the window tests
# of both builds bind the dev flavor's fixed ports.
jobs="${CTEST_PARALLEL_LEVEL:-$((2 * $(nproc)))}"
ctest --preset dev -j "$jobs"
ctest --preset asan -j "$jobs"
(cd ui && npx vitest run)
if [[ -f ui/e2e/playwright.config.ts ]]; then
  (cd ui && npx playwright test -c e2e/playwright.config.ts)
fi
