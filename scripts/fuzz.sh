#!/bin/bash
# fuzz.sh [SECONDS]: a longer fuzzing run of the command-line splitter and
# the count parser (default one hour). The working corpus grows in
# build/fuzz/corpus; crashes are written to build/fuzz as crash-*. To keep
# what a run found, merge it into the repository's corpus:
#   cd build/fuzz && ./tests/fuzz/fuzz_cmdline -merge=1 ../../tests/fuzz/corpus corpus
set -euo pipefail
usage="usage: scripts/fuzz.sh [SECONDS]: fuzzes for SECONDS, 1 or more (by default 3600)"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; esac
# libFuzzer takes 0 as no limit at all.
if [ $# -gt 1 ] || [[ ! "${1:-3600}" =~ ^[1-9][0-9]*$ ]]; then
    printf 'fuzz.sh: SECONDS is a whole number, 1 or more: %s\n%s\n' "$*" "$usage" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
source scripts/lock.sh
take_checkout_lock scripts/fuzz.sh
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
cd build/fuzz
exec ./tests/fuzz/fuzz_cmdline -max_total_time="${1:-3600}" -print_final_stats=1 corpus ../../tests/fuzz/seeds ../../tests/fuzz/corpus
