#!/usr/bin/env bash
# Soak: the real-web end-to-end checks against headless Chromium, VELLUMCORD_REALWEB_ROUNDS times
# (20 by default): the demo page driven through the bridge, then detach, SIGTERM and SIGKILL of the
# daemon, each counting from /proc that no browser process is left. Fails on the first broken round.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset dev --target vellumcord-daemon-realweb-tests
exec build/dev/bin/vellumcord-daemon-realweb-tests --gtest_repeat="${VELLUMCORD_REALWEB_ROUNDS:-20}" --gtest_break_on_failure \
  --gtest_brief=1
