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
# Another install may hold the package manager's locks: a checkout beside
# this one setting up too, or the system's own updates. apt-get waits for
# dpkg's locks for up to LOCK_WAIT seconds (DPkg::Lock::Timeout), saying so
# each second. apt-get update does not wait for the package lists' lock:
# it is run again each second for as long, saying once that it waits and
# for what, in apt's own words (LC_ALL=C, so that they read the same in
# every language). KESTRELVANE_APT_LOCK_WAIT=SECONDS waits for less or more.
LOCK_WAIT=${KESTRELVANE_APT_LOCK_WAIT:-1200}
case "$LOCK_WAIT" in "" | *[!0-9]*)
    echo "setup.sh: KESTRELVANE_APT_LOCK_WAIT is a number of seconds, not '$LOCK_WAIT'" >&2
    exit 2 ;;
esac
# What apt-get update said, and its status, while it runs: removed however
# the set-up ends. sh runs the EXIT trap for no signal it does not trap.
said="" status=""
trap 'rm -f "$said" "$status"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
update_lists() {
    said=$(mktemp)
    status=$(mktemp)
    started=$(date +%s)
    waiting=""
    while :; do
        {
            if $sudo env LC_ALL=C apt-get -o DPkg::Lock::Timeout=$LOCK_WAIT update 2>&1; then
                echo 0 >"$status"
            else
                echo $? >"$status"
            fi
        } | tee "$said" >&2
        held=$(sed -n 's/^E: Could not get lock \(.*\)$/\1/p' "$said" | head -n 1)
        if [ "$(cat "$status")" -eq 0 ] || [ -z "$held" ]; then
            break
        fi
        if [ $(($(date +%s) - started)) -ge $LOCK_WAIT ]; then
            echo "setup.sh: the package lists were still locked after $LOCK_WAIT s: $held" >&2
            break
        fi
        [ -n "$waiting" ] ||
            echo "setup.sh: waiting, up to $LOCK_WAIT s, for another install to release the package lists: $held" >&2
        waiting=yes
        sleep 1
    done
    [ -z "$waiting" ] || [ "$(cat "$status")" -ne 0 ] ||
        echo "setup.sh: the package lists were released after $(($(date +%s) - started)) s" >&2
    code=$(cat "$status")
    rm -f "$said" "$status"
    return "$code"
}

if [ -n "$missing" ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Progress goes to stderr, so that it shows when a caller quiets stdout.
    echo "Installing:$missing" >&2
    update_lists
    # No recommends: wine would ask for the system's wine32, which these
    # machines cannot run; the 32-bit Wines are kept apart, by private-wine.sh.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=$LOCK_WAIT \
        install -y --no-install-recommends $missing >&2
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
