#!/bin/bash
# bench.sh [ARGS]: measures Kestrelvane against a bare baseline and a build
# on MinGW's C runtime, under Wine on a virtual display, and prints a table.
# ARGS go to tests/bench/bench.py (--starts N, --idle-rounds N,
# --overshoot-rounds N). Takes about five minutes with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

scripts/build.sh Kestrelvane bench_bare KestrelvaneCrt bench_probe >/dev/null

prefix="$PWD/build/win64/wineprefix"
scripts/wine-prefix.sh "$prefix"
start_virtual_display
trap 'stop_virtual_display "$prefix"' EXIT

echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), $(wine --version 2>/dev/null)" >&2
/usr/bin/python3 tests/bench/bench.py --win64 build/win64 --win32 build/win32 --prefix "$prefix" "$@"
