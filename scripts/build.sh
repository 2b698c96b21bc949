#!/bin/bash
# build.sh [TARGET...]: installs what is missing, builds the product with its
# tests (win32) and the x86_64 twin with its tests (win64): all of it, or
# only the targets named, in both.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lock.sh
take_checkout_lock scripts/build.sh
scripts/setup.sh
for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" ${1:+--target "$@"}
done
