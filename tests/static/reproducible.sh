#!/bin/sh
# reproducible.sh SOURCE_DIR PRODUCT WORK_DIR: builds the product twice more,
# each from scratch in a fresh tree at a different path, and fails unless
# both are byte-identical to PRODUCT.
set -eu
source_dir=$1
product=$2
work=$3

rm -rf "$work"
for tree in one a/longer/path/two; do
    cmake -S "$source_dir" -B "$work/$tree" \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build "$work/$tree" --target Kestrelvane >/dev/null
done

status=0
for tree in one a/longer/path/two; do
    if cmp "$product" "$work/$tree/Kestrelvane.exe"; then
        echo "same bytes: $work/$tree/Kestrelvane.exe"
    else
        status=1
    fi
done
sha256sum "$product"
rm -rf "$work"
exit $status
