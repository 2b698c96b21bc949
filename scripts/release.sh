#!/bin/bash
# release.sh [OUT_DIR]: builds the product from scratch and packs
# OUT_DIR/Kestrelvane-<version>-win32.zip (default OUT_DIR: build/release)
# with a SHA-256 file beside it. The zip holds Kestrelvane.exe, README.txt
# (the user's part of README.md as plain text) and LICENSE.txt, both text
# files with Windows line ends. Unsigned, it is reproducible: the same
# commit gives the same bytes under any umask, time zone and locale, from
# a checkout or from an exported tree (fixed order, fixed modes, no extra
# attributes). Its files' time is $SOURCE_DATE_EPOCH when that is set,
# else the time of the checkout's last commit; with neither (an exported
# tree), the script says so and makes no zip. The compressed bytes are
# Info-ZIP Zip 3.0's.
#
# Signing, on Linux only: with $KESTRELVANE_SIGNING_KEY naming a PKCS#12
# file (its password in $KESTRELVANE_SIGNING_PASSWORD, empty when unset),
# Kestrelvane.exe is signed with Authenticode (SHA-256) by osslsigncode
# before it is packed, and the zip and its SHA-256 are of the signed file;
# with $KESTRELVANE_SIGNING_TIMESTAMP set to the URL of an RFC 3161
# time-stamp server, the signature is time-stamped there too. The
# signature holds the time of signing, so signed zips differ from run to
# run. When the signing fails, the release stops and leaves no zip.
#
# Package manifests, with $KESTRELVANE_RELEASE_URL set to the address that
# the zip will be downloaded from less its name (such as
# .../releases/download/v1.0.0/): winget's three files and Scoop's
# kestrelvane.json, made by scripts/manifests.py from the zip beside them.
# Without it there are none, and the script says so.
#
# On Linux it cross-compiles, after scripts/setup.sh; in MSYS2's MINGW32
# shell on Windows it builds natively. $KESTRELVANE_PYTHON is a Python with
# pefile (default: Debian's on Linux, python3 in MSYS2).
set -euo pipefail
# A key named by a relative path is where the caller is.
key=${KESTRELVANE_SIGNING_KEY:+$(realpath -m "$KESTRELVANE_SIGNING_KEY")}
cd "$(dirname "$0")/.."

case "$(uname -s)" in
    MINGW* | MSYS*)
        configure=(-G Ninja)
        python=${KESTRELVANE_PYTHON:-python3}
        can_sign=false
        ;;
    *)
        scripts/setup.sh
        configure=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake")
        python=${KESTRELVANE_PYTHON:-/usr/bin/python3}
        can_sign=true
        ;;
esac

version=$(sed -n 's/^project(Kestrelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="Kestrelvane-$version-win32"
out=$(realpath -m "${1:-build/release}")
build="$out/build"
stage="$out/stage"
password_file=""
# A release that stops half-way leaves nothing that could pass for one; the
# password's file goes in any case.
finish() {
    local status=$?
    [ -z "$password_file" ] || rm -f "$password_file"
    [ "$status" -eq 0 ] || rm -rf "$stage" "$build" "$out/$name.zip" "$out/$name.zip.sha256" "$out"/*.yaml "$out"/*.json
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
rm -rf "$out"

if [ -n "$key" ]; then
    # Better no release than an unsigned one where a signed one was asked for.
    if ! $can_sign; then
        echo "release.sh: signing is not offered in MSYS2, but KESTRELVANE_SIGNING_KEY is set;" \
            "sign on Linux, or unset it for an unsigned release" >&2
        exit 1
    fi
    if [ ! -f "$key" ] || [ ! -r "$key" ]; then
        echo "release.sh: the signing key $key (KESTRELVANE_SIGNING_KEY) is not a readable file" >&2
        exit 1
    fi
fi

# The time of the zip's files: $SOURCE_DATE_EPOCH, as reproducible builds
# set it, else the time of the last commit of this very tree. An exported
# tree has no history of its own, and one unpacked inside another checkout
# must not take that one's, so git is asked only when this folder is the
# top of its checkout.
unset GIT_DIR GIT_WORK_TREE
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    if ! [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]]; then
        echo "release.sh: SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a count of seconds since 1970; no release made" >&2
        exit 1
    fi
    epoch=$SOURCE_DATE_EPOCH
else
    why=""
    if ! command -v git >/dev/null; then
        why="git is not installed"
    elif ! said=$(git rev-parse --show-cdup 2>&1); then
        why="git cannot read it: $said"
    elif [ -n "$said" ]; then
        why="it is not a checkout of its own but lies inside the one at $(git rev-parse --show-toplevel)"
    elif ! epoch=$(git log -1 --format=%ct 2>&1) || ! [[ "$epoch" =~ ^[0-9]+$ ]]; then
        why="it has no commit: $epoch"
    fi
    if [ -n "$why" ]; then
        echo "release.sh: no time for the zip's files: SOURCE_DATE_EPOCH is not set, and the commit's" \
            "time cannot be read from $PWD: $why" >&2
        echo "release.sh: set SOURCE_DATE_EPOCH to the commit's time (git log -1 --format=%ct in its" \
            "checkout); no release made" >&2
        exit 1
    fi
fi

cmake -S . -B "$build" "${configure[@]}" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build" --target Kestrelvane >/dev/null
"$python" tests/static/check_product.py "$build/Kestrelvane.exe"

mkdir -p "$stage"
if [ -n "$key" ]; then
    signing=(-pkcs12 "$key" -h sha256 -n Kestrelvane)
    # The password goes through a file only this user can read, not the
    # command line, where every process list would show it. osslsigncode
    # takes no empty file: an empty password is passed as none at all.
    if [ -n "${KESTRELVANE_SIGNING_PASSWORD:-}" ]; then
        password_file=$(mktemp)
        printf '%s' "$KESTRELVANE_SIGNING_PASSWORD" >"$password_file"
        signing+=(-readpass "$password_file")
    fi
    if [ -n "${KESTRELVANE_SIGNING_TIMESTAMP:-}" ]; then
        signing+=(-ts "$KESTRELVANE_SIGNING_TIMESTAMP")
    fi
    if ! said=$(osslsigncode sign "${signing[@]}" -in "$build/Kestrelvane.exe" -out "$stage/Kestrelvane.exe" 2>&1); then
        echo "$said" >&2
        echo "release.sh: signing Kestrelvane.exe with $key failed (osslsigncode's words above); no release made" >&2
        exit 1
    fi
    rm -f "$password_file"
    password_file=""
    # What is shipped is the signed file: it must still be the product.
    "$python" tests/static/check_product.py "$stage/Kestrelvane.exe"
else
    cp "$build/Kestrelvane.exe" "$stage/"
fi
# From here on nothing may depend on where the release is made: the zip
# holds local times without a zone, so every time is read and written in
# UTC, and the text tools work bytewise.
export TZ=UTC LC_ALL=C
"$python" scripts/readme-txt.py README.md "$stage/README.txt"
sed 's/\r*$/\r/' LICENSE >"$stage/LICENSE.txt"
# Info-ZIP keeps each file's mode and time: the mode is fixed here, or the
# builder's umask would show in the zip.
chmod 644 "$stage"/*
touch -d "@$epoch" "$stage"/*
(cd "$stage" && zip -X -q "$out/$name.zip" Kestrelvane.exe README.txt LICENSE.txt)
rm -rf "$stage" "$build"
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
echo "$out/$name.zip"
cat "$out/$name.zip.sha256"
if [ -n "${KESTRELVANE_RELEASE_URL:-}" ]; then
    "$python" scripts/manifests.py "$out/$name.zip" "$version" "$KESTRELVANE_RELEASE_URL"
else
    echo "release.sh: no package manifests: KESTRELVANE_RELEASE_URL, the address the zip is downloaded from, is not set"
fi
