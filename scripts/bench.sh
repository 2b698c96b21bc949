#!/bin/bash
# bench.sh [ARGS]: measures Kestrelvane against a bare baseline and a build
# on MinGW's C runtime, under wine64 on a virtual display, then the shipped
# 32-bit product against the 32-bit bare baseline under Wine 10 in WoW64
# mode (under the emulated 32-bit Wine where this machine cannot run WoW64),
# and prints its tables: every figure over several batches, and each
# target's verdict, which only a spread wholly on one side of the line
# decides. ARGS go to tests/bench/bench.py (--batches N, and in each batch
# --starts N, --idle-rounds N, --overshoot-rounds N, --starts32 N). Ends
# with what each figure's batches took and what it took itself.
set -euo pipefail
# ARGS are checked here, before the build, which bench.py would refuse
# them only after.
usage="usage: scripts/bench.sh [--batches N] [--starts N] [--idle-rounds N] [--overshoot-rounds N] [--starts32 N]"
refuse() {
    printf 'bench.sh: %s\n%s\n' "$1" "$usage" >&2
    exit 2
}
arguments=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) echo "$usage"; exit 0 ;;
        --batches | --starts | --idle-rounds | --overshoot-rounds | --starts32)
            [ $# -ge 2 ] || refuse "$1 takes a number"
            option=$1 value=$2
            shift 2 ;;
        --batches=* | --starts=* | --idle-rounds=* | --overshoot-rounds=* | --starts32=*)
            option=${1%%=*} value=${1#*=}
            shift ;;
        *) refuse "unknown argument $1" ;;
    esac
    [[ "$value" =~ ^[0-9]+$ ]] || refuse "$option takes a whole number, not '$value'"
done
set -- "${arguments[@]}"
cd "$(dirname "$0")/.."
source scripts/display.sh
take_checkout_lock scripts/bench.sh
started=$(date +%s)

scripts/build.sh Kestrelvane bench_bare KestrelvaneCrt bench_probe >/dev/null

start_wine_display wine64 wow64 i386

# WoW64 where this machine can run it; else the emulated 32-bit Wine.
runner32=wow64
scripts/private-wine.sh wine10 --runs-here || runner32=i386
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -m), $(wine --version 2>/dev/null)" >&2
/usr/bin/python3 tests/bench/bench.py --win64 build/win64 --win32 build/win32 \
    --prefix build/win64/prefix-wine64 --prefix32 "build/win32/prefix-$runner32" --runner32 "$runner32" "$@"
echo "scripts/bench.sh took $(( $(date +%s) - started )) s, with the build and the prefixes."
