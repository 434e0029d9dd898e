#!/usr/bin/env bash
# make screenshot: starts the dev cockpit (on a private Xvfb when there is no display), waits until
# its window shows the page, saves artifacts/cockpit.png and ends the cockpit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cockpit-display.sh
trap cleanup EXIT
start_display
start_cockpit
screenshot_when_shown
