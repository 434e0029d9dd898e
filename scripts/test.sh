#!/usr/bin/env bash
# The whole test suite, in order: the style gates, C++ under dev and asan, the page's unit and component tests,
# then the browser end-to-end tests against the reference daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-style.sh
ctest --preset dev
ctest --preset asan
(cd ui && npx vitest run)
if [[ -f ui/e2e/playwright.config.ts ]]; then
  (cd ui && npx playwright test -c e2e/playwright.config.ts)
fi
