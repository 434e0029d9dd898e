#!/usr/bin/env bash
# Soak: the real page in Chromium against the real daemon, the daemon killed and restarted at random
# moments VELLUMCORD_KILL_CYCLES times (100 by default). Prints the cycles survived and the daemon's
# open descriptors. Binds the browser tests' preview port and the dev stack's ports.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
export VELLUMCORD_KILL_CYCLES="${VELLUMCORD_KILL_CYCLES:-100}"
npx vite build >/dev/null
exec npx playwright test -c e2e/playwright.config.ts daemon-kill
