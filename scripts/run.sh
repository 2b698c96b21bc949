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
#
# The program itself says nothing when it refuses its command line; so
# this says, once it has ended, what its exit code means (1: it refused
# the command line, or could not set up its window). What only the
# program can judge, such as an unknown unit or a count too large, it
# judges; what is never a command line it takes (an unknown option, other
# than three arguments) is refused here with the usage, exit 2, before
# anything is built. -h or --help prints the usage.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/run.sh [--i386 | --win64] COUNT UNIT TEXT, such as: scripts/run.sh 20 m 'Time for a break'"
build=win32
runner=wow64
case "${1:-}" in
    -h | --help) echo "$usage"; exit 0 ;;
    --i386) runner=i386; shift ;;
    --win64) build=win64; runner=wine64; shift ;;
esac
# A negative count is the program's to refuse, not an option.
case "${1:-}" in
    -[!0-9]*) printf 'run.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
if [ $# -ne 3 ]; then
    [ $# -eq 0 ] || echo "run.sh: the program takes exactly three arguments, COUNT UNIT TEXT; these are $#" >&2
    echo "$usage" >&2
    exit 2
fi

# What the program's exit code means, from README.md's Exit codes.
say_end() {
    local meaning
    case "$1" in
        0) meaning="Cancel, Escape or the box's close button, or its Exit command" ;;
        1) meaning="the program refused its command line: it takes COUNT UNIT TEXT, such as 20 m 'Time for a break'"
            meaning="$meaning (a whole COUNT, 0 or more; UNIT h, m or s; an interval under 50 days);"
            meaning="$meaning or it could not set up its window. It shows nothing then, and says nothing" ;;
        255) meaning="the program could not allocate its arguments at start-up" ;;
        *) meaning="another program posted WM_QUIT with $1, or Wine ended it" ;;
    esac
    echo "Kestrelvane ended with exit code $1: $meaning (README.md, Exit codes)."
}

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
    say_end "$code"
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
say_end "$code"
exit $code
