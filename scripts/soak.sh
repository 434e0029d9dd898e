#!/usr/bin/env bash
# The long runs kept out of make test: every executable script in scripts/soak.d/, in name order.
# Each piece builds what it needs, prints its figures and exits non-zero when a check failed; the
# soak goes on through the remaining pieces and fails at the end if any piece did.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
for piece in scripts/soak.d/*; do
  [[ -f "$piece" && -x "$piece" ]] || continue
  echo "=== $piece"
  if ! "$piece"; then
    failed+=("$piece")
  fi
done
if ((${#failed[@]})); then
  echo "soak FAILED: ${failed[*]}"
  exit 1
fi
echo "soak passed"
