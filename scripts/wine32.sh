#!/bin/bash
# wine32.sh [--loader]: makes, once per machine, the private 32-bit Wine
# that runs the shipped 32-bit executable on this 64-bit-only kernel.
#   (no argument)  makes it if it is not there yet, and checks it
#   --loader       prints the path of its wine loader
#
# It is Debian's own 32-bit Wine, of the same version as the system's
# wine64, unpacked into a cache outside the checkout (never installed: the
# system's wine command would then pick a loader that cannot run here), and
# started by qemu-i386 in user mode. The qemu of the backports suite starts
# a Wine process in about a second; the release's own takes about a minute.
# The system's 64-bit wineserver serves its processes.
#
# The cache is $KESTRELVANE_CACHE, else $XDG_CACHE_HOME/kestrelvane, else
# ~/.cache/kestrelvane. About 200 MB to download once, 750 MB unpacked.
set -euo pipefail

version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || {
    echo "wine32.sh: the system's wine64 is not installed (scripts/setup.sh installs it)" >&2
    exit 1
}
home_dir=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${KESTRELVANE_CACHE:-${XDG_CACHE_HOME:-$home_dir/.cache}/kestrelvane}
home="$cache/wine32-${version//[^A-Za-z0-9.+-]/_}"
root="$home/root"
loader="$root/usr/lib/wine/wine"

if [ "${1:-}" = --loader ]; then
    echo "$loader"
    exit 0
fi
[ -f "$home/.ready" ] && exit 0

fail() {
    echo "wine32.sh: $*" >&2
    exit 1
}

# Everything is made in a work folder and moved into place at the end, so
# an interrupted run leaves nothing that looks finished.
work="$home.partial"
rm -rf "$work"
mkdir -p "$work"/apt/lists/partial "$work"/apt/archives/partial "$work"/apt/sources "$work"/root "$work"/qemu
: >"$work/apt/status"
echo "Making the 32-bit Wine $version in $home (once: about 200 MB to download)" >&2

# The system's own package sources, plus its suite's backports for qemu.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$work/apt/sources/" 2>/dev/null || true
if [ -f /etc/apt/sources.list ]; then
    cp /etc/apt/sources.list "$work/apt/sources/system.list"
fi
mirror=$(
    {
        awk -v suite="$codename" '
            /^URIs:/ { uri = $2 }
            /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uri) { print uri; exit } }
            /^$/ { uri = "" }' /etc/apt/sources.list.d/*.sources 2>/dev/null
        awk -v suite="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i == suite) { print $(i - 1); exit } }' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    } | head -n 1 || true
)
[ -n "$mirror" ] || fail "no package source for $codename found in /etc/apt"
cat >"$work/apt/sources/backports.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF

# A private apt: its own lists, archives and an empty status file, so that
# the whole i386 closure is fetched and nothing on the system changes.
apt_options=(
    -o Dir::State::status="$work/apt/status"
    -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt"
    -o Dir::Cache::archives="$work/apt/archives"
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$work/apt/sources"
    -o APT::Architectures::=amd64 -o APT::Architectures::=i386
    -o APT::Sandbox::User=root
    -o Debug::NoLocking=1
    -q
)
# Runs the private apt with its output in the log; stops with what failed.
private_apt() {
    local what=$1
    shift
    apt-get "${apt_options[@]}" "$@" >>"$work/apt.log" 2>&1 ||
        fail "could not $what (see $work/apt.log):$(echo; tail -n 5 "$work/apt.log")"
}
private_apt "read the package lists" update
private_apt "download wine32:i386 $version and its libraries" \
    install -y --download-only --no-install-recommends "wine32:i386=$version"
# "download" saves into the current folder.
(cd "$work/qemu" && private_apt "download qemu-user from $codename-backports" download "qemu-user/$codename-backports")

for deb in "$work"/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$work/root" || fail "could not unpack $deb"
done
dpkg-deb --fsys-tarfile "$work"/qemu/qemu-user_*.deb | tar -x -C "$work/qemu" ./usr/bin/qemu-i386 ||
    fail "could not unpack qemu-i386"
mv "$work/qemu/usr/bin/qemu-i386" "$work/qemu-i386"

# What the packages' install scripts would have done:
# - Wine's zlib1.dll is MinGW's, marked as a Wine builtin; without it
#   user32 does not load.
mingw_zlib="$work/root/usr/i686-w64-mingw32/lib/zlib1.dll"
builtin_zlib="$work/root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
[ -f "$mingw_zlib" ] || fail "no $mingw_zlib in the unpacked packages"
{
    head -c 64 "$mingw_zlib"
    printf 'Wine builtin DLL'
    head -c 16 /dev/zero
    tail -c +97 "$mingw_zlib"
} >"$builtin_zlib"
# - The i386 loader's library cache; without it FreeType is not found and
#   boxes have no text.
echo 'include /etc/ld.so.conf.d/*.conf' >"$work/root/etc/ld.so.conf"
ldconfig -r "$work/root" || fail "ldconfig could not make the i386 library cache"

# Wine starts every new process by running the loader named "wine" beside
# its own executable. Put a script by that name there, which runs the real
# loader under qemu, so child processes are emulated too.
mv "$work/root/usr/lib/wine/wine" "$work/root/usr/lib/wine/wine.i386"
cat >"$work/root/usr/lib/wine/wine" <<EOF
#!/bin/sh
exec "$home/qemu-i386" -L "$root" -0 "\$0" "$root/usr/lib/wine/wine.i386" "\$@"
EOF
chmod +x "$work/root/usr/lib/wine/wine"

rm -rf "$work/apt" "$work/qemu"
rm -rf "$home"
mv "$work" "$home"

# Paths inside the loader script are final only now.
for file in "$root/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so" \
            "$root/usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll" \
            "$root/lib/ld-linux.so.2" "$root/etc/ld.so.cache" "$home/qemu-i386"; do
    [ -s "$file" ] || fail "missing after unpacking: $file"
done
reported=$("$loader" --version 2>&1) || fail "the 32-bit wine loader does not start: $reported"
case "$reported" in
    wine-*) ;;
    *) fail "the 32-bit wine loader said '$reported' instead of its version" ;;
esac
touch "$home/.ready"
echo "32-bit Wine ready: $reported under $("$home/qemu-i386" --version | head -n 1)" >&2
