#!/usr/bin/env bash
# Style gates: clang-format for the C++ of the shell, the daemon and the benchmarks; Prettier, ESLint
# and svelte-check (strict TypeScript) for the page. `--fix` rewrites instead of checking.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t cxx < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.c' '*.h' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${cxx[@]}"
  (cd ui && npx prettier --write --log-level warn . && npx eslint --fix .)
  exit 0
fi
clang-format --dry-run --Werror "${cxx[@]}"
cd ui
npx prettier --check --log-level warn .
npx eslint .
npx svelte-check --tsconfig ./tsconfig.json --threshold warning --output human
