#!/usr/bin/env bash
# Launch to live deck: from spawn until the window shows a live picture of a device, for the cockpit
# (its stored session, its own daemon booting two simulated phones) and for Chromium --app on the same
# built page with the same daemon set-up and a stored session seeded from the dev stack. Prints the
# median and range of each, and the cockpit's ratio against Chromium --app (goal <= 1.0x).
#   LAUNCH_BENCH_RUNS  rounds (default 5), the two programs interleaved in each
# Needs the dev flavor's fixed ports free (the dev stack's and the bridge's 7878).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [[ ! -d "$root/ui/node_modules/playwright-core" ]]; then
  echo "launch-deck: ui/node_modules is missing; run make bootstrap first" >&2
  exit 1
fi
for tool in Xvfb xdotool import dbus-daemon chromium; do
  command -v "$tool" >/dev/null || { echo "launch-deck: $tool is missing" >&2; exit 1; }
done

# The browser tests' sign-in helper, bundled for node as the deck-frames benchmark bundles it.
bundle="$root/build/bench/launch-deck"
mkdir -p "$bundle"
"$root/ui/node_modules/.bin/esbuild" "$root/ui/e2e/support/session.ts" --bundle --platform=node --format=esm \
  --log-level=warning --define:import.meta.url="\"file://$root/ui/e2e/support/env.ts\"" --outfile="$bundle/session.mjs"

cd "$root"
exec python3 "$here/launch_deck_bench.py" --session "$bundle/session.mjs"
