#!/usr/bin/env bash
# make bootstrap-windows: the MinGW-w64 cross compiler (POSIX-threads flavor, for std::thread),
# Wine to run what it builds, and GoogleTest's sources to build the tests with it. Wine is large
# (about 670 MB), so this stays out of make bootstrap, make test and CI.
set -euo pipefail
# shellcheck source=lib/packages.sh
source "$(dirname "$0")/lib/packages.sh"
install_missing_packages bootstrap-windows cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
