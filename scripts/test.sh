#!/bin/bash
# test.sh: installs what is missing, builds both targets and runs every test.
#   win32: the 32-bit product and its static checks (native tools)
#   win64: unit and end-to-end tests under Wine on a virtual display
#   fuzz:  about a minute of fuzzing the command line, natively
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

scripts/setup.sh

cmake --preset win32 >/dev/null
cmake --build --preset win32
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

prefix="$PWD/build/win64/wineprefix"
scripts/wine-prefix.sh "$prefix"
# Anything left of Wine from a run without a display must go first.
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
start_virtual_display
trap 'stop_virtual_display "$prefix"' EXIT

ctest --preset fuzz
ctest --preset win32
ctest --preset win64
