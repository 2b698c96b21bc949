#!/bin/bash
# release.sh [OUT_DIR]: builds the product from scratch and packs
# OUT_DIR/Kestrelvane-<version>-win32.zip with a SHA-256 file beside it.
# The zip holds Kestrelvane.exe, README.txt (the user's part of README.md
# as plain text) and LICENSE.txt, both text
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
# Without it there are none, and the script says so. An address that cannot
# be a download (not https://, no host name, no / at the end, a placeholder
# such as https://.../) stops the run before it changes anything.
#
# OUT_DIR, taken from the caller's folder like the key, is by default the
# checkout's build/release. It is made when absent, and may already hold
# only what a release of this version makes, by exact name: its zip and
# .sha256, the three winget files, kestrelvane.json, and the build and stage
# folders of a run that was killed, known by the mark the run put in them.
# Those are deleted first, so nothing of
# an earlier run (its manifests, say) stays beside the new release. Any
# other entry, a release of another version included, stops the run before
# it sets up, builds or writes anything, naming the entry; so do the
# checkout itself, a folder above it, / and the home folder. A run that
# fails deletes what it made, and nothing else.
#
# On Linux it cross-compiles, after scripts/setup.sh; in MSYS2's MINGW32
# shell on Windows it builds natively. $KESTRELVANE_PYTHON is a Python with
# pefile (default: Debian's on Linux, python3 in MSYS2).
set -euo pipefail
usage="usage: scripts/release.sh [OUT_DIR]: makes the release in OUT_DIR (by default build/release)"
case "${1:-}" in
    -h | --help) echo "$usage"; exit 0 ;;
    -*) printf 'release.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
    printf 'release.sh: it takes one OUT_DIR at most; these are %s arguments\n%s\n' $# "$usage" >&2
    exit 2
fi
# A key, OUT_DIR or home folder named by a relative path is where the
# caller is.
key=${KESTRELVANE_SIGNING_KEY:+$(realpath -m "$KESTRELVANE_SIGNING_KEY")}
out=${1:+$(realpath -m -- "$1")}
home=${HOME:+$(realpath -m -- "$HOME")}
cd "$(dirname "$0")/.."
checkout=$(pwd -P)
out=${out:-$checkout/build/release}

case "$(uname -s)" in
    MINGW* | MSYS*)
        setup=()
        configure=(-G Ninja)
        python=${KESTRELVANE_PYTHON:-python3}
        can_sign=false
        ;;
    *)
        setup=(scripts/setup.sh)
        configure=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake")
        python=${KESTRELVANE_PYTHON:-/usr/bin/python3}
        can_sign=true
        ;;
esac

version=$(sed -n 's/^project(Kestrelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="Kestrelvane-$version-win32"
# winget's files are named for the publisher and product of the version
# block, which manifests.py reads from the built exe.
company=$(sed -n 's/^ *VALUE "CompanyName", "\(.*\)"\r*$/\1/p' res/kestrelvane.rc)
product=$(sed -n 's/^ *VALUE "ProductName", "\(.*\)"\r*$/\1/p' res/kestrelvane.rc)
if [ -z "$version" ] || [ -z "$company" ] || [ -z "$product" ]; then
    echo "release.sh: no version in CMakeLists.txt, or no CompanyName or ProductName in res/kestrelvane.rc" >&2
    exit 1
fi
identifier="$company.$product"
build="$out/build"
stage="$out/stage"
own_files=("$name.zip" "$name.zip.sha256" "$identifier.yaml" "$identifier.installer.yaml"
    "$identifier.locale.en-US.yaml" kestrelvane.json)
# The build and stage folders are the release's own only when they carry
# this mark, which the release puts in them as it makes them: a folder of
# the user's that happens to be called build is not deleted.
own_folders=(build stage)
mark=.kestrelvane-release

# The manifests' address must be one that the zip can be downloaded from:
# an address copied with its placeholder (https://.../) would be published
# as the package's home page. An https:// address of a host by name, with
# only the characters an address holds unescaped, no part that is only dots,
# and the / that ends a folder.
url=${KESTRELVANE_RELEASE_URL:-}
if [ -n "$url" ]; then
    rest=${url#https://}
    host=${rest%%/*}
    path=${rest:${#host}}
    label='[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
    host_name="^($label\.)+[A-Za-z]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(:[0-9]+)?\$"
    path_characters="^[-A-Za-z0-9._~!\$&'()*+,;=:@%/]*\$"
    why=""
    if [[ "$url" != https://* ]]; then
        why="it does not start with https://"
    elif ! [[ "$host" =~ $host_name ]]; then
        why="its host '$host' is not a name such as example.org"
    elif ! [[ "$path" =~ $path_characters ]]; then
        why="its path '$path' holds characters that an address holds only escaped (%XX)"
    elif [[ "$path" =~ /\.+(/|$) ]]; then
        why="its path '$path' has a part that is only dots"
    elif [[ "$path" != */ ]]; then
        why="it does not end with /, as the address of the folder the zip is in does"
    fi
    if [ -n "$why" ]; then
        echo "release.sh: KESTRELVANE_RELEASE_URL $url cannot be where the zip is downloaded from: $why." \
            "Give the https:// address of the folder it will be in; nothing changed, no release made" >&2
        exit 1
    fi
fi

# OUT_DIR is emptied: it must be a release's folder, not one that merely
# was given.
refuse() {
    echo "release.sh: OUT_DIR $out $1. It must be a new or empty folder, or hold only an" \
        "earlier release of $version; nothing changed, no release made" >&2
    exit 1
}
if [ "$out" = / ]; then
    refuse "is the root folder"
elif [ "$out" = "$checkout" ]; then
    refuse "is the checkout"
elif [[ "$checkout" == "$out"/* ]]; then
    refuse "holds the checkout $checkout"
elif [ -n "$home" ] && [ "$out" = "$home" ]; then
    refuse "is the home folder"
elif [ -e "$out" ] || [ -L "$out" ]; then
    [ -d "$out" ] || refuse "is not a folder"
    [ -r "$out" ] && [ -x "$out" ] || refuse "cannot be read"
    shopt -s dotglob nullglob
    for path in "$out"/*; do
        entry=${path##*/}
        mine=false
        for name_of_own in "${own_files[@]}"; do
            [ "$entry" != "$name_of_own" ] || [ -L "$path" ] || [ ! -f "$path" ] || mine=true
        done
        for name_of_own in "${own_folders[@]}"; do
            [ "$entry" != "$name_of_own" ] || [ -L "$path" ] || [ ! -f "$path/$mark" ] || mine=true
        done
        $mine || refuse "holds $entry, which is no file of a release of $version"
    done
    shopt -u dotglob nullglob
fi

password_file=""
# The folders that mkdir -p will make, OUT_DIR first and then each parent
# that is missing too, for a failed run to remove.
made=()
folder=$out
while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
    made+=("$folder")
    folder=$(dirname -- "$folder")
done
# A release that stops half-way leaves nothing that could pass for one, and
# deletes only the files a release makes; the password's file goes in any
# case.
# Deletes the release's own files and folders from OUT_DIR, and nothing
# else: a folder without the mark stays.
remove_own() {
    local entry
    for entry in "${own_files[@]}"; do
        rm -f -- "${out:?}/$entry"
    done
    for entry in "${own_folders[@]}"; do
        [ ! -f "$out/$entry/$mark" ] || rm -rf -- "${out:?}/$entry"
    done
}
finish() {
    local status=$?
    [ -z "$password_file" ] || rm -f "$password_file"
    if [ "$status" -ne 0 ]; then
        remove_own
        for folder in "${made[@]}"; do
            rmdir -- "$folder" 2>/dev/null || break
        done
    fi
}
trap finish EXIT
trap 'exit 1' INT TERM HUP
# An earlier release's files go, so that none stays beside this one.
remove_own
mkdir -p -- "$out"
[ ${#setup[@]} -eq 0 ] || "${setup[@]}"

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

mkdir -- "$build"
: >"$build/$mark"
cmake -S . -B "$build" "${configure[@]}" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build" --target Kestrelvane >/dev/null
"$python" tests/static/check_product.py "$build/Kestrelvane.exe"

mkdir -- "$stage"
: >"$stage/$mark"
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
if [ -n "$url" ]; then
    "$python" scripts/manifests.py "$out/$name.zip" "$version" "$url"
else
    echo "release.sh: no package manifests: KESTRELVANE_RELEASE_URL, the address the zip is downloaded from, is not set"
fi
