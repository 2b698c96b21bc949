#!/bin/bash
# run.sh [--win64] COUNT UNIT TEXT: builds Kestrelvane and runs it with these
# arguments.
#
# Runs the shipped 32-bit product, build/win32/Kestrelvane.exe, under the
# private 32-bit Wine (emulated by qemu-i386, since Linux here cannot run
# 32-bit processes); with --win64, its x86_64 twin under wine64 instead.
# With a display the program runs there until you press Cancel. Without
# one it runs on a virtual display: the first box is saved as
# build/screenshot.png and the program is ended through its Exit command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

build=win32
if [ "${1:-}" = --win64 ]; then
    build=win64
    shift
fi

scripts/build.sh Kestrelvane host_control >/dev/null
echo "Built build/win32/Kestrelvane.exe ($(stat -c %s build/win32/Kestrelvane.exe) bytes)"

prefix="$PWD/build/$build/wineprefix"
scripts/wine-prefix.sh "$prefix" "$build"
run() { scripts/wine-run "$prefix" "build/$build/$1" "${@:2}"; }
echo "Running build/$build/Kestrelvane.exe"

if [ -n "${DISPLAY:-}" ]; then
    set +e
    run Kestrelvane.exe "$@"
    code=$?
    echo "Kestrelvane ended with exit code $code"
    exit $code
fi

start_virtual_display
trap 'stop_virtual_display "$prefix"' EXIT
run Kestrelvane.exe "$@" &
program=$!
geometry_file=$(mktemp)
run host-control.exe wait-box 60 >"$geometry_file" &
helper=$!
# Whichever ends first: the box appears, or the program ends without one.
wait -n "$program" "$helper" || true
if kill -0 "$helper" 2>/dev/null; then
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    echo "No box was shown."
elif geometry=$(tr -d '\r' <"$geometry_file") && [ -n "$geometry" ]; then
    import -display "$DISPLAY" -window root -crop "$geometry" +repage build/screenshot.png
    echo "No display: ran on a virtual one. The first box: $PWD/build/screenshot.png"
    run host-control.exe exit
fi
rm -f "$geometry_file"
set +e
wait $program
code=$?
echo "Kestrelvane ended with exit code $code"
exit $code
