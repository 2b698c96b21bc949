# display.sh: sourced by the scripts that need a virtual X display.
#   start_virtual_display   starts Xvfb on a free display and exports DISPLAY
#   stop_virtual_display PREFIX...
#                           lets Wine's processes end, then stops Xvfb
#   end_leftovers PREFIX...
#                           ends what still runs in each prefix, saying what
#   ready_wine_prefixes BUILD...
#                           readies the prefix of each Wine runner of each
#                           build, build/BUILD/prefix-RUNNER (win32: wow64
#                           and i386; win64: wine64 and wine10), side by side
#   start_wine_display BUILD...
#                           takes the checkout's lock (scripts/lock.sh),
#                           readies the prefixes, starts Xvfb, and stops
#                           both when the script ends; and exports
#                           KESTRELVANE_REQUIRE_SCREEN=1 (unless it is set
#                           already): Xvfb's screen can be read, so a screen
#                           or real-input test that would skip fails instead

source "$(dirname "${BASH_SOURCE[0]}")/lock.sh"

# The Wine runners of each build, as its tests use them.
wine_runners() {
    case "$1" in
        win32) echo wow64 i386 ;;
        win64) echo wine64 wine10 ;;
    esac
}

start_virtual_display() {
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "Xvfb did not start" >&2
        rm -f "$display_file"
        return 1
    fi
    DISPLAY=":$(cat "$display_file")"
    export DISPLAY
    rm -f "$display_file"
}

# Wine's own processes in a prefix: they end by themselves once nothing
# else runs there.
WINE_SERVICES="services.exe winedevice.exe plugplay.exe explorer.exe svchost.exe rpcss.exe conhost.exe"

# Ends whatever still runs in each prefix once its tests are done, and says
# what it was: a test that timed out or crashed may have left a program
# behind, and Wine's server would wait on it for ever. A Windows process
# is a Linux process with the prefix in its environment; its program is
# the first word of its command line that names an executable (under
# qemu-i386 the emulator's words come first).
end_leftovers() {
    local prefix pid name names
    for prefix in "$@"; do
        prefix=$(realpath -m "$prefix")
        names=""
        for pid in $(grep -lzx "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
            name=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -io '[^\\/]*\.exe$' | head -n 1)
            if [ -n "$name" ] && ! grep -qiwF -- "$name" <<<"$WINE_SERVICES"; then
                names="$names $name ($pid)"
            fi
        done
        if [ -n "$names" ]; then
            echo "Ended what still ran in $prefix after its tests:$names"
            scripts/wine-run --server "$prefix" -k 2>/dev/null || true
        fi
    done
}

# Wine's server outlives its programs by seconds; the display must stay
# until it has gone. Whatever is still there after a minute is ended.
stop_virtual_display() {
    [ -n "${XVFB_PID:-}" ] || return 0
    local prefix
    for prefix in "$@"; do
        if ! timeout 60 scripts/wine-run --server "$prefix" -w 2>/dev/null; then
            end_leftovers "$prefix"
            scripts/wine-run --server "$prefix" -k 2>/dev/null || true
        fi
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}

# Each prefix has a server of its own, and the private Wine that two of
# them share is made once (scripts/private-wine.sh waits for its maker), so
# they are made side by side: Wine mostly waits on itself while it makes
# one.
ready_wine_prefixes() {
    local build runner making=() made=0 pid
    WINE_PREFIXES=()
    for build in "$@"; do
        for runner in $(wine_runners "$build"); do
            WINE_PREFIXES+=("$PWD/build/$build/prefix-$runner")
            scripts/wine-prefix.sh "$PWD/build/$build/prefix-$runner" "$runner" &
            making+=($!)
        done
    done
    for pid in "${making[@]}"; do
        wait "$pid" || made=1
    done
    return "$made"
}

start_wine_display() {
    take_checkout_lock start_wine_display || return 1
    ready_wine_prefixes "$@" || return 1
    start_virtual_display || return 1
    trap 'stop_virtual_display "${WINE_PREFIXES[@]}"' EXIT
    export KESTRELVANE_REQUIRE_SCREEN="${KESTRELVANE_REQUIRE_SCREEN:-1}"
}
