#!/bin/bash
# test.sh: installs what is missing, builds everything and runs every test.
#   fuzz:  about a minute of fuzzing the command line, natively
#   win32: the shipped 32-bit product: its static checks, and the unit,
#          end-to-end and soak tests under two runners: Wine 10 in WoW64
#          mode (skipped where the machine cannot run 32-bit code) and the
#          32-bit Wine 8 emulated by qemu-i386
#   win64: the same tests against the x86_64 twin under wine64 and Wine 10
# The screen of its Xvfb can be read, so no screen or real-input test may
# skip there (start_wine_display sets KESTRELVANE_REQUIRE_SCREEN=1).
# It ends, pass or fail, with a table of what each step took
# (scripts/cost-table.py).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh
# One run per checkout, before anything of an earlier run is emptied.
take_checkout_lock scripts/test.sh

# Each step's start and end, and CTest's results, for that table.
mkdir -p build
times=build/test-times.txt
: >"$times"
rm -f build/*/junit.xml build/*/junit-checks.xml
began() { echo "start $1 $(date +%s.%N)" >>"$times"; }
ended() { echo "end $1 $(date +%s.%N) $2" >>"$times"; }
timed() {
    local step=$1 status=0
    shift
    began "$step"
    "$@" || status=$?
    ended "$step" "$status"
    return "$status"
}
# The exit status stays the run's. A step still running beside the one
# that failed is waited for, so that the table has its end.
finish() {
    local status=$? step
    for step in ${preparing:-} ${fuzzing:-}; do
        wait "$step" 2>/dev/null || true
    done
    [ -z "${XVFB_PID:-}" ] || timed stop stop_virtual_display "${WINE_PREFIXES[@]}" || true
    /usr/bin/python3 scripts/cost-table.py "$times" "$status" || true
}
trap finish EXIT

timed setup scripts/setup.sh
# The prefixes need only the private Wines, the builds only the compilers:
# the prefixes are made beside the builds.
timed prefixes ready_wine_prefixes win32 win64 &
preparing=$!
build_all() {
    scripts/build.sh && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz
}
timed build build_all
wait "$preparing"

began display
start_wine_display win32 win64
ended display 0
# start_wine_display's own trap stops the display; finish does that now.
trap finish EXIT

status=0
# The 32-bit checks build and pack the product again and again, each in a
# folder of its own, and only release_signed runs a Windows program: they
# run two at a time. The suites then run alone, as they wait on windows
# and, emulated, need both cores.
SUITES='^(artifact|(unit|e2e|soak)_tests(\..*)?)$'
win32_tests() {
    local status=0
    ctest --preset win32 -j 2 -E "$SUITES" --output-junit junit-checks.xml || status=1
    # The suites' run writes LastTest.log anew; the checks' log is kept.
    cp build/win32/Testing/Temporary/LastTest.log build/win32/Testing/Temporary/LastTest-checks.log || true
    ctest --preset win32 -R "$SUITES" --output-junit junit.xml || status=1
    return $status
}
timed win32 win32_tests || status=1
end_leftovers build/win32/prefix-*
# CTest shows a passing test's output only in its log: what each runner's
# message sweep delivered, what the platform did where no answer is wrong,
# and which tests were skipped, and why (the lines the Windows job puts in
# its summary).
show_from_log() {
    local log=build/$1/Testing/Temporary/LastTest.log
    grep -h -e "^message sweep:" -e "^report:" -e "^skipped:" "$log" || true
    grep -q "^skipped:" "$log" 2>/dev/null || echo "No test was skipped ($1)."
}
show_from_log win32
# The fuzzer keeps one core busy for its minute. The twin's tests mostly
# wait for windows, so it runs beside them; the emulated 32-bit tests
# above need both cores.
timed fuzz ctest --preset fuzz --output-junit junit.xml >build/fuzz/ctest-output.txt 2>&1 &
fuzzing=$!
timed win64 ctest --preset win64 --output-junit junit.xml || status=1
end_leftovers build/win64/prefix-*
show_from_log win64
wait "$fuzzing" || status=1
cat build/fuzz/ctest-output.txt
exit $status
