#!/usr/bin/env bash
# Style gates: scripts/check_includes.py (includes point down only, each program's folder order is
# in the script); scripts/format.sh (clang-format) for the C++ of the shell, the daemon and the
# benchmarks; Prettier, ESLint and svelte-check (strict TypeScript) for the page; Prettier and ESLint,
# with the page's settings, for the benchmarks' Node scripts (bench/, which resolve their modules from
# ui/). `--fix` rewrites instead of checking.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ ${1:-} == --fix ]] || python3 scripts/check_includes.py
# What a benchmark bundles or copies into its .cache/ (git ignores it) is not the benchmark's source.
bench_js=('../bench/**/*.mjs' '../bench/**/*.ts' '!../bench/**/.cache/**')
bench_lint=('bench/**/*.mjs' 'bench/**/*.ts' --ignore-pattern 'bench/**/.cache/')
if [[ ${1:-} == --fix ]]; then
  scripts/format.sh
  (cd ui && npx prettier --write --log-level warn . && npx eslint --fix .)
  (cd ui && npx prettier --write --log-level warn --config .prettierrc.json "${bench_js[@]}")
  ui/node_modules/.bin/eslint --fix -c ui/eslint.config.js "${bench_lint[@]}"
  exit 0
fi
scripts/format.sh --check
ui/node_modules/.bin/eslint -c ui/eslint.config.js "${bench_lint[@]}"
cd ui
npx prettier --check --log-level warn --config .prettierrc.json "${bench_js[@]}"
npx prettier --check --log-level warn .
npx eslint .
npx svelte-check --tsconfig ./tsconfig.json --threshold warning --output human
