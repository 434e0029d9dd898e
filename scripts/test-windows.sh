#!/usr/bin/env bash
# make test-windows: cross-compiles the Windows build (the windows-cross preset) and runs its tests
# under Wine, in a Wine prefix made for this run alone and removed afterwards. Opt-in: make
# bootstrap-windows installs the cross compiler and Wine first; make test and CI never come here.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

for tool in x86_64-w64-mingw32-g++-posix wine; do
  command -v "$tool" >/dev/null || { echo "test-windows: $tool is missing: run make bootstrap-windows" >&2; exit 2; }
done

export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER-ccache}" CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER-ccache}"
command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
cmake --preset windows-cross >/dev/null
nice -n 5 cmake --build --preset windows-cross

# A fresh prefix: no Mono or Gecko prompt (mscoree, mshtml off), no debug chatter.
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vellumcord-wine.XXXXXX")"
export WINEPREFIX WINEDLLOVERRIDES="mscoree=;mshtml=" WINEDEBUG="${WINEDEBUG:--all}"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
echo "test-windows: making the Wine prefix $WINEPREFIX"
wineboot --init >/dev/null 2>&1
wineserver -w

# The tests listen on loopback: in a network namespace of their own where one can be made.
run=(ctest --preset windows-cross "$@")
if unshare -n true 2>/dev/null; then
  unshare -n -- bash -c 'ip link set lo up && exec "$@"' run "${run[@]}"
else
  "${run[@]}"
fi
