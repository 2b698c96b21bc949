#!/bin/bash
# release.sh: builds the product from scratch and packs
# build/release/Kestrelvane-<version>-win32.zip (the executable, README and
# licence) with a SHA-256 file beside it. The zip is reproducible: fixed
# file times and order, no extra attributes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

version=$(sed -n 's/^project(Kestrelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="Kestrelvane-$version-win32"
out="$PWD/build/release"
rm -rf build/release-build "$out"
cmake -S . -B build/release-build \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build/release-build --target Kestrelvane >/dev/null
/usr/bin/python3 tests/static/check_product.py build/release-build/Kestrelvane.exe

stage="$out/stage"
mkdir -p "$stage"
cp build/release-build/Kestrelvane.exe "$stage/"
cp README.md "$stage/README.md"
cp LICENSE "$stage/LICENSE.txt"
# The time of the last commit, so the same commit gives the same zip.
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
touch -t "$stamp" "$stage"/*
(cd "$stage" && TZ=UTC zip -X -q "$out/$name.zip" Kestrelvane.exe README.md LICENSE.txt)
rm -rf "$stage"
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
echo "$out/$name.zip"
cat "$out/$name.zip.sha256"
