#!/bin/sh
# wine-prefix.sh PREFIX RUNNER: makes the Wine prefix that the programs run
# in, once, for one runner, and readies it for a run with windows:
#   wow64   Wine 10 running 32-bit programs inside 64-bit processes, as
#           64-bit Windows does (private, scripts/private-wine.sh wine10)
#   i386    the 32-bit Wine 8, emulated by qemu-i386, as 32-bit Windows
#           runs them (private, scripts/private-wine.sh i386)
#   wine10  the same Wine 10 running the x86_64 twin
#   wine64  the system's wine64, for the x86_64 twin
#
# A crash in the prefix ends the crashed process at once: no crash
# debugger waits on it.
#
# Wine's processes outlive a run by seconds, and a new run joins them; if
# they were started without a display, no window can be made. So whatever
# is left in the prefix is ended first, every time.
#
# Each step of making the prefix runs with its output kept aside; one that
# fails is named, with what it said, and the prefix is not marked ready.
# wineboot --init has failed now and then: it is tried once more, saying
# so, in an emptied prefix with nothing of Wine's left running there;
# but not when the disk is full, which Wine reports as anything but that
# ("could not load kernel32.dll"): the failure then says how much is free.
set -eu
usage="usage: scripts/wine-prefix.sh PREFIX RUNNER: makes the prefix PREFIX for RUNNER, one of wow64, i386, wine10, wine64"
refuse() {
    echo "wine-prefix.sh: $1" >&2
    echo "$usage" >&2
    exit 2
}
case "${1:-}" in
    -h | --help) echo "$usage"; exit 0 ;;
    -*) refuse "unknown option $1" ;;
esac
[ $# -eq 2 ] || refuse "it takes two arguments, PREFIX and RUNNER; these are $#"
prefix=$(realpath -m "$1")
runner=$2
scripts=$(dirname "$0")
case "$runner" in
    wow64 | wine10) arch=win64 wine=wine10 ;;
    i386) arch=win32 wine=i386 ;;
    wine64) arch=win64 wine="" ;;
    *) refuse "unknown runner '$runner'" ;;
esac
# What a finished prefix says of itself; a prefix made before its last
# change says something else and is made again.
ready="$runner, no crash debugger"
# Wine 8 (wine64, i386) makes its cursors itself: see below.
case "$runner" in wine64 | i386) ready="$ready, no system cursors" ;; esac
end_wine() {
    "$scripts/wine-run" --server "$prefix" -k 2>/dev/null || true
    "$scripts/wine-run" --server "$prefix" -w 2>/dev/null || true
}
if [ "$(cat "$prefix/.kestrelvane-ready" 2>/dev/null)" = "$ready" ]; then
    end_wine
    exit 0
fi
# An empty prefix, with nothing of Wine's running in what was there.
empty_prefix() {
    [ ! -d "$prefix" ] || end_wine
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # wine-run takes the runner from here.
    echo "$runner" >"$prefix/.kestrelvane-runner"
}
said=$(mktemp)
trap 'rm -f "$said"' EXIT
# A signal ends it through that trap too: sh runs it for no signal it
# does not trap. A prefix that a signal cut short is not marked ready, and
# is made anew the next time.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# make_step WHAT PROGRAM [ARGS...]: runs a Windows program in the prefix,
# without a display; when it fails, says so, with the step and its output,
# and ends what it left running there.
make_step() {
    what=$1
    shift
    status=0
    env -u DISPLAY "$scripts/wine-run" "$prefix" "$@" >"$said" 2>&1 || status=$?
    [ "$status" -ne 0 ] || return 0
    echo "wine-prefix.sh: $what failed with exit code $status, making the $runner prefix $prefix; it said:" >&2
    if [ -s "$said" ]; then sed 's/^/    /' "$said" >&2; else echo "    (nothing)" >&2; fi
    end_wine
    say_if_disk_full
    return 1
}
# The free MB of the file system that holds a folder.
free_mb() {
    df -Pk "$1" 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) }'
}
# Says so, and succeeds, when the prefix's or the temporary folder's file
# system is full (under 64 MB free: a prefix takes 450 to 700 MB), or the
# step said it was.
disk_full=""
say_if_disk_full() {
    disk_full=""
    for where in "$prefix" "${TMPDIR:-/tmp}"; do
        free=$(free_mb "$where")
        if [ -n "$free" ] && [ "$free" -lt 64 ]; then
            disk_full="$disk_full, $free MB free in $where"
        fi
    done
    if [ -z "$disk_full" ] && grep -q "No space left on device" "$said" 2>/dev/null; then
        disk_full=", as it said ($(free_mb "$prefix") MB free in $prefix)"
    fi
    [ -n "$disk_full" ] || return 1
    echo "wine-prefix.sh: the disk is full$disk_full; the $runner prefix takes about 450 to 700 MB" \
        "(README.md, \"Disk space\")" >&2
}
empty_prefix
# Where the machine cannot run WoW64, there is nothing more to make: the
# tests under it say they were skipped, and why.
if [ "$runner" = wow64 ] && ! "$scripts/private-wine.sh" "$wine" --runs-here; then
    exit 0
fi
[ -z "$wine" ] || "$scripts/private-wine.sh" "$wine"
echo "Making the $runner Wine prefix $prefix (once)" >&2
export WINEARCH="$arch"
if ! make_step "wineboot --init" wineboot --init; then
    if [ -n "$disk_full" ]; then
        echo "wine-prefix.sh: not trying wineboot --init again: an emptied prefix on a full disk fails the same" >&2
        exit 1
    fi
    echo "wine-prefix.sh: trying wineboot --init once more, in an emptied prefix" >&2
    empty_prefix
    make_step "wineboot --init, the second time," wineboot --init || exit 1
fi
# Without a window manager, Wine waits up to 2 s for one each time a
# window is hidden or destroyed, unless windows are unmanaged.
make_step "reg add of X11 Driver's Managed=N" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f || exit 1
# Wine 8 can deadlock a program with two threads that have windows, inside
# its X11 driver and libX11, whatever the program does: one thread makes a
# window's surface (shown or resized) and holds the display's lock through
# a round trip to the X server; the other, loading the X cursor theme's
# arrow for its first cursor, makes a round trip of its own, meets one of
# the errors Wine 8 causes whenever it paints a child window (a box's
# buttons), and waits for that same lock before it hands the error on.
# Cursors that Wine makes from the Windows cursor's own image need no
# round trip (docs/testing.md, "Wine traps").
case "$runner" in
    wine64 | i386)
        make_step "reg add of X11 Driver's UseSystemCursors=N" \
            reg add 'HKCU\Software\Wine\X11 Driver' /v UseSystemCursors /d N /f || exit 1
        ;;
esac
# A crash ends the process at once, with its exception code, for whoever
# waits on it: no crash debugger, which under emulation can take minutes
# or never end. 32-bit programs read the key of their own registry view.
views=32
[ "$arch" = win32 ] || views="32 64"
for view in $views; do
    make_step "reg add of AeDebug's empty Debugger (/reg:$view)" \
        reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d "" /f "/reg:$view" || exit 1
done
# Debian's Wine does not load its own fonts (fonts-wine) from where it
# installs them, so without them here the box's close button shows the
# letter "r" of some other font instead of Marlett's cross. Installed into
# the prefix's Fonts folder, as Windows has them, they are found.
if ! cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>"$said"; then
    echo "wine-prefix.sh: copying Wine's fonts into the $runner prefix $prefix failed:" >&2
    sed 's/^/    /' "$said" >&2
    say_if_disk_full || true
    exit 1
fi
end_wine
echo "$ready" >"$prefix/.kestrelvane-ready"
