#!/bin/bash
# build.sh [TARGET...]: installs what is missing, builds the product with its
# tests (win32) and the x86_64 twin with its tests (win64): all of it, or
# only the targets named, in both.
set -euo pipefail
usage="usage: scripts/build.sh [TARGET...]: builds win32 and win64, or only the targets named (such as Kestrelvane)"
for target in "$@"; do
    case "$target" in
        -h | --help) echo "$usage"; exit 0 ;;
        -*) printf 'build.sh: unknown option %s\n%s\n' "$target" "$usage" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
source scripts/lock.sh
take_checkout_lock scripts/build.sh
scripts/setup.sh
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" ${1:+--target "$@"}
done
