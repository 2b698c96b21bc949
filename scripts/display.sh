# display.sh: sourced by the scripts that need a virtual X display.
#   start_virtual_display   starts Xvfb on a free display and exports DISPLAY
#   stop_virtual_display PREFIX...
#                           lets Wine's processes end, then stops Xvfb
#   start_wine_display BUILD...
#                           readies the prefix of each Wine runner of each
#                           build, build/BUILD/prefix-RUNNER (win32: wow64
#                           and i386; win64: wine64 and wine10), starts
#                           Xvfb, and stops both when the script ends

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

# Wine's server outlives its programs by seconds; the display must stay
# until it has gone.
stop_virtual_display() {
    [ -n "${XVFB_PID:-}" ] || return 0
    local prefix
    for prefix in "$@"; do
        scripts/wine-run --server "$prefix" -w 2>/dev/null || true
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}

start_wine_display() {
    local build runner
    WINE_PREFIXES=()
    for build in "$@"; do
        for runner in $(wine_runners "$build"); do
            WINE_PREFIXES+=("$PWD/build/$build/prefix-$runner")
            scripts/wine-prefix.sh "$PWD/build/$build/prefix-$runner" "$runner"
        done
    done
    start_virtual_display
    trap 'stop_virtual_display "${WINE_PREFIXES[@]}"' EXIT
}
