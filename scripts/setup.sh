#!/bin/sh
# setup.sh: installs what building, running and testing need on Debian 12,
# then makes the two private Wines for the 32-bit executable
# (scripts/private-wine.sh) once per machine.
# Idempotent and quick when everything is there; uses sudo when not root.
set -eu
usage="usage: scripts/setup.sh: installs what is missing; it takes no arguments"
case "${1:-}" in -h | --help) echo "$usage"; exit 0 ;; esac
if [ $# -gt 0 ]; then
    printf 'setup.sh: it takes no arguments: %s\n%s\n' "$*" "$usage" >&2
    exit 2
fi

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

# Node.js and npm, for the docs' diagram check: Debian's own where the
# machine has none. A node that is already there stays: NodeSource's nodejs
# package brings its own npm and conflicts with Debian's npm.
command -v node >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"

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

# The mermaid package at the versions tools/mermaid pins, installed again
# when its lock file has changed since.
mermaid="$(dirname "$0")/../tools/mermaid"
if ! cmp -s "$mermaid/package-lock.json" "$mermaid/node_modules/.installed-package-lock.json"; then
    echo "Installing tools/mermaid (npm ci)" >&2
    npm ci --prefix "$mermaid" --no-audit --no-fund >&2
    cp "$mermaid/package-lock.json" "$mermaid/node_modules/.installed-package-lock.json"
fi

# The two private Wines that run the shipped 32-bit executable, side by
# side: each has its own work folder, apt state and lock.
"$(dirname "$0")/private-wine.sh" wine10 &
wine10=$!
"$(dirname "$0")/private-wine.sh" i386 &
i386=$!
made=0
wait "$wine10" || made=1
wait "$i386" || made=1
exit "$made"
