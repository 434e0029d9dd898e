#!/usr/bin/env bash
# Deck frames benchmark: live devices with phone-sized JPEG frames in the deck's grid. Two parts:
# - the deck traced in headless Chromium: main-thread time per frame and the longest task, against a
#   bare page as the floor (deck/floor, bench.mjs);
# - the whole bill, like with like (trees.py): the real cockpit window and Chromium --app headed on
#   one Xvfb at the cockpit's window size, the same fake bridge and frames, the CPU of each whole
#   process tree per frame, process by process, over interleaved rounds, and the ratio of the two;
#   with the lag probe in the real window and its screenshot (artifacts/cockpit-deck-frames.png).
# The deck is signed in as the browser tests sign in: tokens from the dev stack (started here, on its
# fixed ports) seeded into the page's storage.
#   DECK_BENCH_DEVICES  device counts of the whole-bill part, comma-separated (default 8,16); the
#                       traces run with the first
#   DECK_BENCH_ROUNDS   interleaved rounds of the whole-bill part (default 5)
#   DECK_BENCH_TREE_SECONDS  measured seconds of each program in each round (default 20)
#   DECK_BENCH_TREES    "cockpit" or "chromium": the whole-bill part with that program alone (probing)
#   DECK_BENCH_SECONDS  traced seconds per page (default 60)
#   DECK_BENCH_DIST     an already built page to use instead of building one
#   DECK_BENCH_ONLY     pages to run, comma-separated: "floor", "deck", and the probes "blob" (the bare
#                       page showing blob: addresses), "bitmap" (the bare page handing each picture to a
#                       canvas through createImageBitmap), "deck-data" (the deck showing data addresses, as it
#                       did) and "deck-shadow" (the deck with the former box-shadow pulse);
#                       "cockpit" alone runs only the whole-bill part
#   DECK_BENCH_WEBKIT   floor page variants to run in WebKitGTK's MiniBrowser as well, comma-separated
#                       ("floor", "blob", "bitmap"; webkit-floor.mjs: the web process's CPU per frame)
#   DECK_BENCH_COCKPIT=0  leave out the whole-bill part
#   DECK_BENCH_COCKPIT_BIN  the cockpit to measure instead of build/dev's (say, a copy built with an
#                       older page, beside it in build/dev/bin so that it finds its daemon)
#   DECK_BENCH_PROBE_ERR  a file for the whole-bill part's own standard error (its progress; else dropped)
#   DECK_BENCH_DETAIL=0 leave out the per-event breakdown and the longest tasks
#   DECK_BENCH_KEEP_TRACE=1  keep each page's trace in .cache/
#   DECK_BENCH_EXTRA_CATEGORIES  more trace categories, for digging (adds overhead)
# Figures are main-thread CPU time (the trace's thread time, checked against /proc); wall time is
# printed beside it, but on a shared machine it mostly measures the wait for a core.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cache="$here/.cache"
mkdir -p "$cache"

if [[ ! -d "$root/ui/node_modules/playwright-core" ]]; then
  echo "deck-frames: ui/node_modules is missing; run make bootstrap first" >&2
  exit 1
fi
command -v convert >/dev/null || { echo "deck-frames: ImageMagick (convert) is missing" >&2; exit 1; }

"$here/make-frames.sh" "$cache/frames" 40

dist="${DECK_BENCH_DIST:-}"
if [[ -z "$dist" ]]; then
  dist="$cache/dist"
  (cd "$root/ui" && npx vite build --outDir "$dist" --emptyOutDir --logLevel warn)
fi

# The browser tests' sign-in helper, bundled for node (its repository root stays the real one); kept
# under build/, out of the style gate's reach.
bundle="$root/build/bench/deck-frames"
mkdir -p "$bundle"
"$root/ui/node_modules/.bin/esbuild" "$root/ui/e2e/support/session.ts" --bundle --platform=node --format=esm \
  --log-level=warning --define:import.meta.url="\"file://$root/ui/e2e/support/env.ts\"" --outfile="$bundle/session.mjs"

cd "$root"
# shellcheck source=../../scripts/sign-in-run.sh
source scripts/sign-in-run.sh
trap stop_devstack EXIT
start_devstack 2>/dev/null

devices="${DECK_BENCH_DEVICES:-8,16}"
status=0
if [[ "${DECK_BENCH_ONLY:-}" != cockpit ]]; then
  node "$here/bench.mjs" --dist "$dist" --frames "$cache/frames" --session "$bundle/session.mjs" \
    --devices "${devices%%,*}" \
    ${DECK_BENCH_ONLY:+--only "$DECK_BENCH_ONLY"} || status=1
fi
if [[ -n "${DECK_BENCH_WEBKIT:-}" ]]; then
  node "$here/webkit-floor.mjs" --frames "$cache/frames" --seconds "${DECK_BENCH_SECONDS:-60}" --show "$DECK_BENCH_WEBKIT" || status=1
fi
# The whole bill: the real cockpit window (WebKitGTK) and Chromium --app on one private display, the
# cockpit on a private session bus.
cockpit="${DECK_BENCH_COCKPIT_BIN:-$root/build/dev/bin/vellumcord-cockpit}"
if [[ "${DECK_BENCH_COCKPIT:-1}" != 0 && -x "$cockpit" ]]; then
  dbus-run-session -- python3 "$here/trees.py" --cockpit "$cockpit" --frames "$cache/frames" --dist "$dist" \
    --session "$bundle/session.mjs" --devices "$devices" --rounds "${DECK_BENCH_ROUNDS:-5}" \
    --seconds "${DECK_BENCH_TREE_SECONDS:-20}" ${DECK_BENCH_TREES:+--only "$DECK_BENCH_TREES"} \
    2>"${DECK_BENCH_PROBE_ERR:-/dev/null}" || status=1
fi
exit $status
