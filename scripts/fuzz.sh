#!/usr/bin/env bash
# make fuzz: one million random, mutated and garbage texts through the real bridge client, with
# operator commands and connection changes mixed in; every invariant is checked after every step.
# VELLUMCORD_FUZZ_MESSAGES sets another count. Prints the figure when done.
set -euo pipefail
cd "$(dirname "$0")/../ui"
export VELLUMCORD_FUZZ_MESSAGES="${VELLUMCORD_FUZZ_MESSAGES:-1000000}"
exec npx vitest run --reporter=verbose bridge/client.fuzz.test.ts
