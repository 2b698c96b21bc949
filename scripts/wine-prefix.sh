#!/bin/sh
# wine-prefix.sh PREFIX: makes the Wine prefix that the programs run in,
# once, and readies it for a run with windows.
#
# Wine's processes outlive a run by seconds, and a new run joins them; if
# they were started without a display, no window can be made. So whatever
# is left in the prefix is ended first, every time.
set -eu
prefix=$(realpath -m "$1")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$prefix/.kestrelvane-ready" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit 0
fi
mkdir -p "$prefix"
echo "Making the Wine prefix $prefix (once, about 15 s)"
env -u DISPLAY wineboot --init >/dev/null 2>&1
# Without a window manager, Wine waits up to 2 s for one each time a
# window is hidden or destroyed, unless windows are unmanaged.
env -u DISPLAY wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
touch "$prefix/.kestrelvane-ready"
