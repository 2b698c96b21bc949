#!/bin/sh
# wine-prefix.sh PREFIX [win32|win64]: makes the Wine prefix that the
# programs run in, once, and readies it for a run with windows. A win32
# prefix is run by the private 32-bit Wine (scripts/wine32.sh); a win64
# prefix, the default, by the system's wine64.
#
# Wine's processes outlive a run by seconds, and a new run joins them; if
# they were started without a display, no window can be made. So whatever
# is left in the prefix is ended first, every time.
set -eu
prefix=$(realpath -m "$1")
arch=${2:-win64}
scripts=$(dirname "$0")
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -f "$prefix/.kestrelvane-ready" ] && [ "$(cat "$prefix/.kestrelvane-ready")" = "$arch" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit 0
fi
case "$arch" in
    win32) "$scripts/wine32.sh"; wine=$("$scripts/wine32.sh" --loader) ;;
    win64) wine=wine ;;
    *) echo "wine-prefix.sh: unknown kind of prefix '$arch'" >&2; exit 2 ;;
esac
rm -rf "$prefix"
mkdir -p "$prefix"
echo "Making the $arch Wine prefix $prefix (once, about 15 s)" >&2
env -u DISPLAY WINEARCH="$arch" "$wine" wineboot --init >/dev/null 2>&1
# Without a window manager, Wine waits up to 2 s for one each time a
# window is hidden or destroyed, unless windows are unmanaged.
env -u DISPLAY "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Debian's Wine does not load its own fonts (fonts-wine) from where it
# installs them, so without them here the box's close button shows the
# letter "r" of some other font instead of Marlett's cross. Installed into
# the prefix's Fonts folder, as Windows has them, they are found.
cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
echo "$arch" >"$prefix/.kestrelvane-ready"
