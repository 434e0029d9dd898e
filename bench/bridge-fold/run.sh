#!/usr/bin/env bash
# Bridge fold benchmark: 100 000 received texts of a realistic mix (frames of four devices at about
# 400 KB of Base64 each, logged actions, streamed chat) folded by the real BridgeClient, against
# JSON.parse of the same texts alone, the floor. Prints the ratio of the two from one run.
#   BRIDGE_FOLD_COUNT   texts per pass (default 100000)
#   BRIDGE_FOLD_ROUNDS  passes over the stream (default 1); the sides alternate in chunks of 500 texts
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [[ ! -d "$root/ui/node_modules/vite" ]]; then
  echo "bridge-fold: ui/node_modules is missing; run make bootstrap first" >&2
  exit 1
fi
out="$here/.cache"
node "$here/build.mjs" "$out"
exec node --expose-gc "$out/fold.mjs"
