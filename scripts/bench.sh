#!/usr/bin/env bash
# make bench: every benchmark under bench/ (bench/<name>/run.sh); each prints its ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
for runner in bench/*/run.sh; do
  [[ -f "$runner" ]] || continue
  echo "== ${runner%/run.sh}"
  bash "$runner" || status=1
done
exit $status
