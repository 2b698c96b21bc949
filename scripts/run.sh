#!/bin/bash
# run.sh [--i386 | --win64] COUNT UNIT TEXT: builds Kestrelvane and runs it
# with these arguments.
#
# Runs the shipped 32-bit product, build/win32/Kestrelvane.exe, under Wine
# 10 in WoW64 mode (32-bit code in a 64-bit process, as 64-bit Windows runs
# it); with --i386 under the 32-bit Wine 8 emulated by qemu-i386 instead
# (as 32-bit Windows runs it, and slower; also the default where this
# machine cannot run WoW64); with --win64, its x86_64 twin under wine64.
# With a display the program runs there until you press Cancel, or until
# host-control.exe exit, run in the same prefix, sends it its Exit
# command (docs/building.md). Without
# one it runs on a virtual display: the first box is saved as
# build/screenshot.png and the program is ended through its Exit command.
set -euo pipefail
cd "$(dirname "$0")/.."

build=win32
runner=wow64
case "${1:-}" in
    --i386) runner=i386; shift ;;
    --win64) build=win64; runner=wine64; shift ;;
esac
# Nothing to run: the program would only refuse it, after a build.
if [ $# -eq 0 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
    echo "usage: scripts/run.sh [--i386 | --win64] COUNT UNIT TEXT, such as: scripts/run.sh 20 m 'Time for a break'" >&2
    exit 2
fi

source scripts/display.sh
take_checkout_lock scripts/run.sh

scripts/build.sh Kestrelvane host_control >/dev/null
echo "Built build/$build/Kestrelvane.exe ($(stat -c %s "build/$build/Kestrelvane.exe") bytes)"

if [ "$runner" = wow64 ] && ! scripts/private-wine.sh wine10 --runs-here; then
    echo "Running it under the emulated 32-bit Wine instead."
    runner=i386
fi

prefix="$PWD/build/$build/prefix-$runner"
scripts/wine-prefix.sh "$prefix" "$runner"
run() { scripts/wine-run "$prefix" "build/$build/$1" "${@:2}"; }
echo "Running build/$build/Kestrelvane.exe under the $runner runner"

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
    scripts/wine-run --server "$prefix" -k 2>/dev/null || true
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
