#!/bin/bash
# test.sh: installs what is missing, builds everything and runs every test.
#   fuzz:  about a minute of fuzzing the command line, natively
#   win32: the shipped 32-bit product: its static checks, and the unit,
#          end-to-end and soak tests under two runners: Wine 10 in WoW64
#          mode (skipped where the machine cannot run 32-bit code) and the
#          32-bit Wine 8 emulated by qemu-i386
#   win64: the same tests against the x86_64 twin under wine64 and Wine 10
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

scripts/build.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

start_wine_display win32 win64

status=0
ctest --preset win32 || status=1
end_leftovers build/win32/prefix-*
# CTest shows a passing test's output only in its log: what each runner's
# message sweep delivered, and what the platform did where no answer is
# wrong (the lines the Windows job puts in its summary).
grep -h -e "^message sweep:" -e "^report:" build/win32/Testing/Temporary/LastTest.log || true
# The fuzzer keeps one core busy for its minute. The twin's tests mostly
# wait for windows, so it runs beside them; the emulated 32-bit tests
# above need both cores.
ctest --preset fuzz >build/fuzz/ctest-output.txt 2>&1 &
fuzzing=$!
ctest --preset win64 || status=1
end_leftovers build/win64/prefix-*
grep -h -e "^message sweep:" -e "^report:" build/win64/Testing/Temporary/LastTest.log || true
wait "$fuzzing" || status=1
cat build/fuzz/ctest-output.txt
exit $status
