#!/bin/sh
# wine-prefix.sh PREFIX: makes the Wine prefix that the tests run in, once.
#
# Made without a display, so the Wine processes started here are ended
# before any program that needs windows runs in it.
set -eu
prefix=$(realpath -m "$1")
if [ -f "$prefix/.kestrelvane-ready" ]; then
    exit 0
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
echo "Making the Wine prefix $prefix (once, about 15 s)"
env -u DISPLAY wineboot --init >/dev/null 2>&1
# Without a window manager, Wine waits up to 2 s for one each time a
# window is hidden or destroyed, unless windows are unmanaged.
env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
touch "$prefix/.kestrelvane-ready"
