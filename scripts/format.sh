#!/usr/bin/env bash
# The C++ of the shell, the daemon and the benchmarks in the house style (.clang-format): with
# --check, fails naming every line that differs (a `T const&` among them); without, rewrites in place.
# Files named after the flag are the only ones looked at; otherwise every tracked or new C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
if (($#)); then
  cxx=("$@")
else
  mapfile -t cxx < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.c' '*.h' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
fi
if ((check)); then
  clang-format --dry-run --Werror "${cxx[@]}"
else
  clang-format -i "${cxx[@]}"
fi
