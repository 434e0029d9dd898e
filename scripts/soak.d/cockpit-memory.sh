#!/usr/bin/env bash
# Soak: the real cockpit signed in with four live sessions for VELLUMCORD_SOAK_MINUTES (30) minutes,
# the PSS of its process tree (the daemon's tree apart) read every minute; fails when the slope over
# minutes 5 to the end reaches 0.5 MiB/min. The curve goes to artifacts/soak-cockpit-memory.png.
# Binds the dev stack's fixed ports and the bridge port 7878.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib/packages.sh
source scripts/lib/packages.sh
command -v gnuplot >/dev/null || install_missing_packages cockpit-memory gnuplot-nox
make --no-print-directory build >/dev/null
here=bench/deck-frames
cache="$here/.cache"
"$here/make-frames.sh" "$cache/frames" 40
(cd ui && npx vite build --outDir "../$cache/dist" --emptyOutDir --logLevel warn)
bundle=build/bench/deck-frames
mkdir -p "$bundle"
ui/node_modules/.bin/esbuild ui/e2e/support/session.ts --bundle --platform=node --format=esm --log-level=warning \
  --define:import.meta.url="\"file://$PWD/ui/e2e/support/env.ts\"" --outfile="$bundle/session.mjs"
# shellcheck source=../sign-in-run.sh
source scripts/sign-in-run.sh
trap stop_devstack EXIT
start_devstack 2>/dev/null
dbus-run-session -- python3 scripts/soak.d/cockpit_memory.py build/dev/bin/vellumcord-cockpit "$cache/frames" \
  "$cache/dist" "$bundle/session.mjs" 2>/dev/null
