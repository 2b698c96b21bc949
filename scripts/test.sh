#!/bin/bash
# test.sh: installs what is missing, builds both targets and runs every test.
#   win32: the 32-bit product and its static checks (native tools)
#   win64: unit and end-to-end tests under Wine on a virtual display
#   fuzz:  about a minute of fuzzing the command line, natively
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

scripts/build.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

prefix="$PWD/build/win64/wineprefix"
scripts/wine-prefix.sh "$prefix"
start_virtual_display
trap 'stop_virtual_display "$prefix"' EXIT

ctest --preset fuzz
ctest --preset win32
ctest --preset win64
