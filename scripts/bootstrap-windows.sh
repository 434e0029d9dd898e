#!/usr/bin/env bash
# make bootstrap-windows: the MinGW-w64 cross compiler (POSIX-threads flavor, for std::thread),
# Wine to run what it builds, and GoogleTest's sources to build the tests with it. Wine is large
# (about 670 MB), so this stays out of make bootstrap, make test and CI.
set -euo pipefail
wanted=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest)
missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "bootstrap-windows: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
