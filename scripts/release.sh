#!/bin/bash
# release.sh [OUT_DIR]: builds the product from scratch and packs
# OUT_DIR/Kestrelvane-<version>-win32.zip (default OUT_DIR: build/release)
# with a SHA-256 file beside it. The zip holds Kestrelvane.exe, README.txt
# (the user's part of README.md as plain text) and LICENSE.txt, both text
# files with Windows line ends. It is reproducible: fixed file times and
# order, no extra attributes.
#
# On Linux it cross-compiles, after scripts/setup.sh; in MSYS2's MINGW32
# shell on Windows it builds natively. $KESTRELVANE_PYTHON is a Python with
# pefile (default: Debian's on Linux, python3 in MSYS2).
set -euo pipefail
cd "$(dirname "$0")/.."

case "$(uname -s)" in
    MINGW* | MSYS*)
        configure=(-G Ninja)
        python=${KESTRELVANE_PYTHON:-python3}
        ;;
    *)
        scripts/setup.sh
        configure=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake")
        python=${KESTRELVANE_PYTHON:-/usr/bin/python3}
        ;;
esac

version=$(sed -n 's/^project(Kestrelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="Kestrelvane-$version-win32"
out=$(realpath -m "${1:-build/release}")
build="$out/build"
rm -rf "$out"
cmake -S . -B "$build" "${configure[@]}" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build" --target Kestrelvane >/dev/null
"$python" tests/static/check_product.py "$build/Kestrelvane.exe"

stage="$out/stage"
mkdir -p "$stage"
cp "$build/Kestrelvane.exe" "$stage/"
"$python" scripts/readme-txt.py README.md "$stage/README.txt"
sed 's/\r*$/\r/' LICENSE >"$stage/LICENSE.txt"
# The time of the last commit, so the same commit gives the same zip.
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
touch -t "$stamp" "$stage"/*
(cd "$stage" && TZ=UTC zip -X -q "$out/$name.zip" Kestrelvane.exe README.txt LICENSE.txt)
rm -rf "$stage" "$build"
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
echo "$out/$name.zip"
cat "$out/$name.zip.sha256"
