#!/bin/sh
# setup.sh: installs what building, running and testing need on Debian 12,
# then makes the two private Wines for the 32-bit executable
# (scripts/private-wine.sh) once per machine.
# Idempotent and quick when everything is there; uses sudo when not root.
set -eu

PACKAGES="
cmake make
g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
googletest
wine wine64 fonts-wine
xvfb xauth imagemagick
python3 python3-pefile python3-yaml
clang libclang-rt-14-dev
zip osslsigncode openssl
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $package"
    fi
done
if [ -n "$missing" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Progress goes to stderr, so that it shows when a caller quiets stdout.
    echo "Installing:$missing" >&2
    $sudo apt-get update >&2
    # No recommends: wine would ask for the system's wine32, which these
    # machines cannot run; the 32-bit Wines are kept apart, by private-wine.sh.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing >&2
fi

# The two private Wines that run the shipped 32-bit executable.
"$(dirname "$0")/private-wine.sh" wine10
"$(dirname "$0")/private-wine.sh" i386
