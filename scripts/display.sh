# display.sh: sourced by the scripts that need a virtual X display.
#   start_virtual_display [NAME]
#                           starts Xvfb on a free display and exports DISPLAY,
#                           or with NAME KESTRELVANE_DISPLAY_NAME, the
#                           display scripts/wine-run gives the programs of
#                           the prefix prefix-NAME
#   stop_virtual_display PREFIX...
#                           lets Wine's processes end, then stops every Xvfb
#                           started here
#   end_leftovers PREFIX...
#                           ends what still runs in each prefix, saying what
#   ready_wine_prefixes WHAT...
#                           readies each prefix named, or every prefix of a
#                           build named, build/BUILD/prefix-NAME, side by
#                           side: win32 has wow64 and i386 for its suites
#                           and signed (the i386 runner) for the signed
#                           release's check; win64 has wine64 and wine10
#   start_prefix_displays WHAT...
#                           starts an Xvfb for each of those prefixes (and
#                           exports DISPLAY as the first's), and stops them
#                           all when the script ends; and exports
#                           KESTRELVANE_REQUIRE_SCREEN=1 (unless it is set
#                           already): Xvfb's screen can be read, so a screen
#                           or real-input test that would skip fails instead
#   start_wine_display WHAT...
#                           takes the checkout's lock (scripts/lock.sh),
#                           readies those prefixes and starts their displays
#
# Each prefix has a display of its own, so that the suites of different
# runners can run side by side: one's real mouse, foreground window and
# screen are not another's.

source "$(dirname "${BASH_SOURCE[0]}")/lock.sh"

# The prefixes of a build, or the prefix itself.
wine_prefix_names() {
    case "$1" in
        win32) echo wow64 i386 signed ;;
        win64) echo wine64 wine10 ;;
        *) echo "$1" ;;
    esac
}

# The build whose programs a prefix runs, and the runner it is made for.
prefix_build() {
    case "$1" in
        wow64 | i386 | signed) echo win32 ;;
        *) echo win64 ;;
    esac
}
prefix_runner() {
    case "$1" in
        signed) echo i386 ;;
        *) echo "$1" ;;
    esac
}
prefix_path() {
    echo "$PWD/build/$(prefix_build "$1")/prefix-$1"
}

XVFB_PIDS=()

start_virtual_display() {
    local name=${1:-} display_file pid
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        [ -s "$display_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$display_file" ]; then
        echo "Xvfb did not start" >&2
        rm -f "$display_file"
        kill "$pid" 2>/dev/null || true
        return 1
    fi
    XVFB_PIDS+=("$pid")
    if [ -z "$name" ]; then
        DISPLAY=":$(cat "$display_file")"
        export DISPLAY
    else
        export "KESTRELVANE_DISPLAY_$name=:$(cat "$display_file")"
    fi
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
            # Wine's server names no executable.
            name=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -io '[^\\/]*\.exe$' | head -n 1) || true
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

# Wine's server outlives its programs by seconds; the displays must stay
# until it has gone. Whatever is still there after a minute is ended.
stop_virtual_display() {
    [ "${#XVFB_PIDS[@]}" -gt 0 ] || return 0
    local prefix pid
    for prefix in "$@"; do
        if ! timeout 60 scripts/wine-run --server "$prefix" -w 2>/dev/null; then
            end_leftovers "$prefix"
            scripts/wine-run --server "$prefix" -k 2>/dev/null || true
        fi
    done
    for pid in "${XVFB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    XVFB_PIDS=()
}

# Each prefix has a server of its own, and the private Wine that two of
# them share is made once (scripts/private-wine.sh waits for its maker), so
# they are made side by side: Wine mostly waits on itself while it makes
# one.
ready_wine_prefixes() {
    local what name making=() made=0 pid
    for what in "$@"; do
        for name in $(wine_prefix_names "$what"); do
            scripts/wine-prefix.sh "$(prefix_path "$name")" "$(prefix_runner "$name")" &
            making+=($!)
        done
    done
    for pid in "${making[@]}"; do
        wait "$pid" || made=1
    done
    return "$made"
}

# Starts an Xvfb for each prefix of WHAT..., made already, and stops them
# all when the script ends.
start_prefix_displays() {
    local what name variable first=""
    WINE_PREFIXES=()
    for what in "$@"; do
        for name in $(wine_prefix_names "$what"); do
            WINE_PREFIXES+=("$(prefix_path "$name")")
        done
    done
    trap 'stop_virtual_display "${WINE_PREFIXES[@]}"' EXIT
    for what in "$@"; do
        for name in $(wine_prefix_names "$what"); do
            start_virtual_display "$name" || return 1
            variable="KESTRELVANE_DISPLAY_$name"
            [ -n "$first" ] || first=${!variable}
        done
    done
    export DISPLAY="$first"
    export KESTRELVANE_REQUIRE_SCREEN="${KESTRELVANE_REQUIRE_SCREEN:-1}"
}

start_wine_display() {
    take_checkout_lock start_wine_display || return 1
    ready_wine_prefixes "$@" || return 1
    start_prefix_displays "$@"
}
