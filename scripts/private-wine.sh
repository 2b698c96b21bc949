#!/bin/bash
# private-wine.sh WINE [--loader | --server | --runs-here]: makes, once per
# machine, one of the two private Wines that run the shipped 32-bit
# executable:
#
#   i386    Debian 12's own 32-bit Wine, of the same version as the system's
#           wine64, started by qemu-i386 in user mode (the kernel here runs
#           no 32-bit Linux code). The qemu of the backports suite starts a
#           Wine process in about a second; the release's own takes about a
#           minute. Its processes are served by the system's wineserver.
#   wine10  Wine 10 from Debian sid, whose new WoW64 mode runs 32-bit
#           Windows programs inside an ordinary 64-bit Linux process, with
#           its own wineserver; it runs 64-bit programs too. For 32-bit code
#           it needs the processor's 32-bit mode: where the kernel gives a
#           64-bit process no 32-bit code segment, every 32-bit program dies
#           at once with SIGSEGV.
#
#   private-wine.sh WINE              makes it if not there yet, and checks it
#   private-wine.sh WINE --loader     prints the command to run as wine
#   private-wine.sh WINE --server     prints the wineserver that serves it
#   private-wine.sh WINE --runs-here  exits 0 if this machine can run 32-bit
#                                     programs under it, else says why and
#                                     exits 1
#
# Neither is installed into the system: its wine command would then pick a
# loader that cannot run here. Both are unpacked into the cache:
# $KESTRELVANE_CACHE, else $XDG_CACHE_HOME/kestrelvane, else
# ~/.cache/kestrelvane. Each is about 200 MB to download once; unpacked,
# i386 takes about 750 MB and wine10 about 460 MB.
set -euo pipefail

me=$(basename "$0")
wine=${1:-}
query=${2:-}
usage() {
    echo "usage: $me i386|wine10 [--loader | --server | --runs-here]" >&2
    exit 2
}
case "$wine" in
    -h | --help) echo "usage: $me i386|wine10 [--loader | --server | --runs-here]"; exit 0 ;;
    i386 | wine10) ;;
    *) usage ;;
esac
case "$query" in "" | --loader | --server | --runs-here) ;; *) usage ;; esac
[ $# -le 2 ] || usage

home_dir=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${KESTRELVANE_CACHE:-${XDG_CACHE_HOME:-$home_dir/.cache}/kestrelvane}

# A version as it may appear in a folder name.
folder_version() {
    echo "${1//[^A-Za-z0-9.+-]/_}"
}

# Where each Wine lives and what it runs. $home is the finished folder.
# What sid had when Wine 10 was proven here; when sid has moved on, the
# Wine is made from what it has then.
wine10_pin=10.0~repack-12+b1
locate() {
    case "$wine" in
    i386)
        version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || {
            echo "$me: the system's wine64 is not installed (scripts/setup.sh installs it)" >&2
            exit 1
        }
        home="$cache/wine32-$(folder_version "$version")"
        root="$home/root"
        loader="$root/usr/lib/wine/wine"
        # The root's wineserver script runs the system's wineserver64.
        server=/usr/lib/wine/wineserver64
        ;;
    wine10)
        # The pinned version if it is there, else the newest one made.
        home="$cache/wine10-$(folder_version "$wine10_pin")"
        if [ ! -f "$home/.ready" ]; then
            local made
            made=$(find "$cache" -maxdepth 2 -path "$cache/wine10-*/.ready" 2>/dev/null |
                sed 's|/\.ready$||' | sort -V | tail -n 1 || true)
            [ -z "$made" ] || home=$made
        fi
        root="$home/root"
        loader="$home/wine"
        server="$root/usr/lib/x86_64-linux-gnu/wine/wineserver"
        ;;
    esac
}
locate

# WoW64 switches the processor into its 32-bit mode inside a 64-bit
# process, which not every virtual machine offers (qemu-i386 needs no such
# thing). A far jump into the 32-bit user code segment and back tells: in a
# child, since where there is no such mode the jump kills the process.
runs_32bit_code() (
    exec >/dev/null 2>&1
    python3 - <<'EOF'
import ctypes, mmap, struct
MAP_32BIT = 0x40        # 32-bit code runs below 4 GiB only
page = mmap.mmap(-1, 4096, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | MAP_32BIT,
                 prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)
base = ctypes.addressof(ctypes.c_char.from_buffer(page))
code = bytearray(128)
def relative(end, target):
    return struct.pack("<i", target - (base + end))
code[0:7] = b"\x48\x89\x25" + relative(7, base + 96)       # mov [base+96], rsp
code[7:13] = b"\xff\x2d" + relative(13, base + 104)         # jmp far [base+104]
code[104:110] = struct.pack("<IH", base + 32, 0x23)         # the 32-bit user code segment
code[32:39] = b"\xea" + struct.pack("<IH", base + 64, 0x33)  # (32-bit) jmp far 0x33:base+64
code[64:71] = b"\x48\x8b\x25" + relative(71, base + 96)     # mov rsp, [base+96]
code[71] = 0xC3                                             # ret
page.write(bytes(code))
ctypes.CFUNCTYPE(None)(base)()
EOF
)

fail() {
    echo "$me $wine: $*" >&2
    [ -z "${remake:-}" ] || echo "$me $wine: $remake" >&2
    exit 1
}
is_builtin() {
    [ "$(head -c 80 "$1" | tail -c 16)" = 'Wine builtin DLL' ]
}
check_i386() {
    for file in "$root/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so" \
                "$root/usr/lib/i386-linux-gnu/wine/i386-windows/user32.dll" \
                "$root/lib/ld-linux.so.2" "$root/etc/ld.so.cache" "$home/qemu-i386" "$server"; do
        [ -s "$file" ] || fail "missing after unpacking: $file"
    done
}
check_wine10() {
    local dir="$root/usr/lib/x86_64-linux-gnu/wine" file
    for file in "$dir/x86_64-unix/ntdll.so" "$dir/x86_64-unix/winex11.so" \
                "$dir/i386-windows/ntdll.dll" "$dir/i386-windows/user32.dll" \
                "$dir/x86_64-windows/wow64.dll" "$dir/x86_64-windows/wow64cpu.dll" \
                "$dir/x86_64-windows/wow64win.dll" "$dir/wine-preloader" \
                "$root/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" "$server"; do
        [ -s "$file" ] || fail "missing after unpacking: $file"
    done
    for file in "$dir"/{i386,x86_64}-windows/{zlib1,user32}.dll; do
        is_builtin "$file" || fail "not marked as a Wine builtin DLL: $file"
    done
    local reported
    reported=$("$server" --version 2>&1) || fail "the wineserver does not start: $reported"
}
# A made Wine is checked whenever it is asked for, as when it is made: its
# files, and its loader saying its version.
check_made() {
    "check_$wine"
    reported=$("$loader" --version 2>&1) || fail "the wine loader does not start: $reported"
    case "$reported" in
    wine-*) ;;
    *) fail "the wine loader said '$reported' instead of its version" ;;
    esac
}

case "$query" in
--loader) echo "$loader"; exit 0 ;;
--server) echo "$server"; exit 0 ;;
--runs-here)
    [ "$wine" = i386 ] && exit 0
    runs_32bit_code && exit 0
    echo "$me $wine: this machine gives 64-bit processes no 32-bit mode of the processor, so Wine's WoW64 cannot run 32-bit programs here" >&2
    exit 1
    ;;
esac
remake="it was made before; remove $home, and this makes it again"
if [ -f "$home/.ready" ]; then
    check_made
    exit 0
fi

mkdir -p "$cache"
# One maker at a time; whoever waited finds it made.
exec 9>"$cache/.private-wine-$wine.lock"
flock 9
locate
if [ -f "$home/.ready" ]; then
    check_made
    exit 0
fi
remake=""

# Everything is made in a work folder and moved into place at the end, so
# an interrupted run leaves nothing that looks finished.
case "$wine" in
i386) work="$home.partial" ;;
wine10) work="$cache/wine10.partial" ;;
esac
rm -rf "$work"
mkdir -p "$work"/apt/lists/partial "$work"/apt/archives/partial "$work"/apt/sources "$work"/root
: >"$work/apt/status"
log="$work/make.log"

# Runs a step with its output in the log; stops with the step that failed.
step() {
    local what=$1
    shift
    "$@" >>"$log" 2>&1 ||
        fail "could not $what (see $log):$(echo; tail -n 5 "$log")"
}

# The mirror of the system's own Debian suite, from its package sources.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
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

# A private apt: its own lists, archives and an empty status file, so that
# the whole closure is fetched and nothing on the system changes.
apt_options=(
    -o Dir::State::status="$work/apt/status"
    -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt"
    -o Dir::Cache::archives="$work/apt/archives"
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$work/apt/sources"
    -o APT::Architectures::=amd64
    -o APT::Sandbox::User=root
    -o Debug::NoLocking=1
    -q
)
private_apt() {
    local what=$1
    shift
    step "$what" apt-get "${apt_options[@]}" "$@"
}
# "download" saves into the current folder.
private_apt_download() {
    local what=$1 folder=$2
    shift 2
    mkdir -p "$folder"
    (cd "$folder" && private_apt "$what" download "$@")
}

# Wine's zlib1.dll is MinGW's, marked as a Wine builtin: without it user32
# does not load. What the packages' install scripts would have done.
builtin_zlib() {
    local mingw_zlib=$1 builtin=$2
    [ -f "$mingw_zlib" ] || fail "no $mingw_zlib in the unpacked packages"
    {
        head -c 64 "$mingw_zlib"
        printf 'Wine builtin DLL'
        head -c 16 /dev/zero
        tail -c +97 "$mingw_zlib"
    } >"$builtin"
}

make_i386() {
    echo "Making the 32-bit Wine $version in $home (once: about 200 MB to download)" >&2
    # The system's own package sources, plus its suite's backports for qemu.
    cp /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list "$work/apt/sources/" 2>/dev/null || true
    if [ -f /etc/apt/sources.list ]; then
        cp /etc/apt/sources.list "$work/apt/sources/system.list"
    fi
    cat >"$work/apt/sources/backports.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt_options+=(-o APT::Architectures::=i386)
    private_apt "read the package lists" update
    private_apt "download wine32:i386 $version and its libraries" \
        install -y --download-only --no-install-recommends "wine32:i386=$version"
    private_apt_download "download qemu-user from $codename-backports" "$work/qemu" "qemu-user/$codename-backports"

    for deb in "$work"/apt/archives/*.deb; do
        step "unpack $(basename "$deb")" dpkg-deb -x "$deb" "$work/root"
    done
    dpkg-deb --fsys-tarfile "$work"/qemu/qemu-user_*.deb | tar -x -C "$work/qemu" ./usr/bin/qemu-i386 ||
        fail "could not unpack qemu-i386"
    mv "$work/qemu/usr/bin/qemu-i386" "$work/qemu-i386"

    builtin_zlib "$work/root/usr/i686-w64-mingw32/lib/zlib1.dll" \
        "$work/root/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"
    # The i386 loader's library cache; without it FreeType is not found and
    # boxes have no text.
    echo 'include /etc/ld.so.conf.d/*.conf' >"$work/root/etc/ld.so.conf"
    step "make the i386 library cache" ldconfig -r "$work/root"

    # Wine starts every new process by running the loader named "wine"
    # beside its own executable. Put a script by that name there, which
    # runs the real loader under qemu, so child processes are emulated too.
    mv "$work/root/usr/lib/wine/wine" "$work/root/usr/lib/wine/wine.i386"
    cat >"$work/root/usr/lib/wine/wine" <<EOF
#!/bin/sh
exec "$home/qemu-i386" -L "$root" -0 "\$0" "$root/usr/lib/wine/wine.i386" "\$@"
EOF
    chmod +x "$work/root/usr/lib/wine/wine"
    rm -rf "$work/qemu"
}

# What Wine 10 takes from sid beside Wine itself: only the
# libraries that the console and X11 paths load, not Wine's whole list
# (ffmpeg, GStreamer and the rest).
wine10_libraries="libc6 libunwind8 libx11-6 libxext6 libxrender1 libxi6 libxrandr2
libxcursor1 libxfixes3 libxcomposite1 libxinerama1 libfreetype6 libfontconfig1
libz-mingw-w64"

make_wine10() {
    cat >"$work/apt/sources/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: sid $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    echo "Making Wine 10 from Debian sid in $cache (once: about 200 MB to download)" >&2
    # Sid's Release file may be past its Valid-Until on a mirror snapshot.
    apt_options+=(-o Acquire::Check-Valid-Until=false -o APT::Default-Release=sid)
    private_apt "read the package lists of sid and $codename" update

    version=$wine10_pin
    local offered
    offered=$(apt-cache "${apt_options[@]}" madison libwine 2>>"$log" | awk -F ' [|] ' '$3 ~ / sid\// { print $2 }')
    [ -n "$offered" ] || fail "could not find libwine in sid (see $log)"
    if ! grep -qxF "$version" <<<"$offered"; then
        version=$(sort -V <<<"$offered" | tail -n 1)
        echo "$me $wine: libwine $wine10_pin is gone from sid; taking $version" >&2
    fi
    home="$cache/wine10-$(folder_version "$version")"
    root="$home/root"
    loader="$home/wine"
    server="$root/usr/lib/x86_64-linux-gnu/wine/wineserver"

    # Wine without its dependency lists; wine-common is of the same source
    # version, without a rebuild's +bN.
    private_apt_download "download Wine $version from sid" "$work/debs" \
        "libwine=$version" "wine64=$version" "wine64-preloader=$version"
    # shellcheck disable=SC2086
    private_apt "download the libraries Wine $version loads, from sid" \
        install -y --download-only --no-install-recommends $wine10_libraries "wine-common=${version%+b[0-9]*}"
    private_apt_download "download patchelf from $codename" "$work/tools" "patchelf/$codename"

    # Sid's packages keep their files under /usr only.
    local link
    for link in bin sbin lib lib64; do
        mkdir -p "$work/root/usr/$link"
        ln -s "usr/$link" "$work/root/$link"
    done
    for deb in "$work"/debs/*.deb "$work"/apt/archives/*.deb; do
        step "unpack $(basename "$deb")" dpkg-deb -x "$deb" "$work/root"
    done
    step "unpack patchelf" dpkg-deb -x "$work"/tools/patchelf_*.deb "$work/tools"

    local wine_dir="$work/root/usr/lib/x86_64-linux-gnu/wine"
    [ -s "$wine_dir/i386-windows/ntdll.dll" ] ||
        fail "libwine $version has no 32-bit DLLs (no $wine_dir/i386-windows/ntdll.dll): it cannot run 32-bit programs"

    # Wine's PE DLLs carry their debug information: half the tree.
    local machine
    for machine in i686:i386 x86_64:x86_64; do
        local strip="${machine%%:*}-w64-mingw32-strip" dir="$wine_dir/${machine#*:}-windows"
        command -v "$strip" >/dev/null ||
            fail "no $strip to strip Wine's DLLs with (scripts/setup.sh installs binutils-mingw-w64)"
        find "$dir" -type f -print0 >"$work/files"
        step "strip the debug information from $dir" \
            xargs -0 -n 64 -P "$(nproc)" "$strip" --strip-debug <"$work/files"
        builtin_zlib "$work/root/usr/${machine%%:*}-w64-mingw32/lib/zlib1.dll" "$dir/zlib1.dll"
    done
    rm -f "$work/files"

    # Sid's Wine needs sid's C library, newer than the system's: its loader
    # and server get the root's own dynamic loader, at its final path. The
    # server finds the root's libraries by itself, so that it can be run
    # alone; the loader, which re-executes itself and loads Wine's Unix
    # libraries, finds them through the launcher below.
    local lib="$root/usr/lib/x86_64-linux-gnu"
    step "set the dynamic loader of Wine's loader and server" \
        "$work/tools/usr/bin/patchelf" --set-interpreter "$lib/ld-linux-x86-64.so.2" "$wine_dir/wine" "$wine_dir/wineserver"
    step "set the library path of Wine's server" \
        "$work/tools/usr/bin/patchelf" --set-rpath "$lib" "$wine_dir/wineserver"
    # The library path is for Wine alone, and the server named here is the
    # one this Wine can talk to, whatever the caller's WINESERVER says.
    cat >"$work/wine" <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$lib" WINESERVER="$server" exec "$lib/wine/wine" "\$@"
EOF
    chmod +x "$work/wine"
    rm -rf "$work/debs" "$work/tools"
}

"make_$wine"

rm -rf "$work/apt"
rm -rf "$home"
mv "$work" "$home"
log="$home/make.log"

# Paths inside the launchers are final only now.
check_made
touch "$home/.ready"
case "$wine" in
i386) echo "32-bit Wine ready: $reported under $("$home/qemu-i386" --version | head -n 1)" >&2 ;;
wine10) echo "Wine 10 ready: $reported" >&2 ;;
esac
