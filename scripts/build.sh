#!/bin/bash
# build.sh [TARGET...]: installs what is missing, builds the product (win32)
# and the 64-bit build (win64): all of it, or only the targets named.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)" ${1:+--target "$@"}
