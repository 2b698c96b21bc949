#!/bin/bash
# test.sh: installs what is missing, builds everything and runs every test.
#   fuzz:  about a minute of fuzzing the command line, natively
#   win32: the shipped 32-bit product: its static checks, and the unit and
#          end-to-end tests under the 32-bit Wine (emulated by qemu-i386)
#   win64: the same tests against the x86_64 twin under wine64
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

scripts/build.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

prefix32="$PWD/build/win32/wineprefix"
prefix64="$PWD/build/win64/wineprefix"
scripts/wine-prefix.sh "$prefix32" win32
scripts/wine-prefix.sh "$prefix64" win64
start_virtual_display
trap 'stop_virtual_display "$prefix32" "$prefix64"' EXIT

ctest --preset fuzz
ctest --preset win32
ctest --preset win64
