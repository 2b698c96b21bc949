# lock.sh: sourced by the commands that run in a checkout: scripts/test.sh,
# bench.sh, run.sh, fuzz.sh, build.sh, and display.sh's start_wine_display.
#   take_checkout_lock NAME
#                           makes this shell the one run of the checkout, and
#                           goes on; or, when another run holds it, says
#                           which (its command and process id) and returns 1
#
# Two runs in one checkout end each other's Wine and overwrite each other's
# results. build/run.lock names the run that holds the checkout: its
# process id, that process's start time and its command line. It holds only
# while that very process lives. What a run leaves behind (Wine's server,
# Xvfb) does not hold it, nor does a later process given the same id; so
# it is never removed, and a run that was killed leaves it free. What a run
# starts inside itself finds the holder in KESTRELVANE_RUN_LOCK and goes on,
# once the holder is found among its ancestors: a copied value, or one of
# another run, holds nothing, and is refused naming the holder.

KESTRELVANE_LOCK_FILE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/run.lock"

# "PID START" of a live process (START: its start time in clock ticks since
# boot, field 22 of /proc/PID/stat, counted after the command's name in
# parentheses), or nothing; a killed process that its parent has not yet
# reaped (state Z) is not alive.
process_identity() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- "$1" $stat
    case "$2" in Z | X) return 0 ;; esac
    echo "$1 ${21}"
}

# Whether process PID is an ancestor of this shell, by the PPid lines of
# /proc/PID/status.
started_inside() {
    local pid=$$ key value parent
    while [ "$pid" -gt 1 ]; do
        parent=""
        while read -r key value; do
            if [ "$key" = PPid: ]; then
                parent=$value
                break
            fi
        done <"/proc/$pid/status" 2>/dev/null || return 1
        [ -n "$parent" ] || return 1
        [ "$parent" != "$1" ] || return 0
        pid=$parent
    done
    return 1
}

take_checkout_lock() {
    local name=$1 me holder="" since="" command="" status=0 fd
    me=$(process_identity $$)
    mkdir -p "$(dirname "$KESTRELVANE_LOCK_FILE")"
    # Reading and writing the lock is one step for one run at a time. The
    # descriptor is closed before anything else starts, so that nothing
    # this run leaves behind keeps it.
    exec {fd}>>"$KESTRELVANE_LOCK_FILE"
    if ! flock -w 10 "$fd"; then
        exec {fd}>&-
        echo "$name: could not take $KESTRELVANE_LOCK_FILE within 10 s" >&2
        return 1
    fi
    { read -r holder; read -r since; read -r command; } <"$KESTRELVANE_LOCK_FILE" || true
    if [ -z "$holder" ] || [ "$(process_identity "${holder%% *}")" != "$holder" ]; then
        printf '%s\n%s\n%s\n' "$me" "$(date '+%F %T')" \
            "$(tr '\0' ' ' <"/proc/$$/cmdline" | sed 's/ $//')" >"$KESTRELVANE_LOCK_FILE"
        export KESTRELVANE_RUN_LOCK="$me"
    elif [ "$holder" = "$me" ] || { [ "$holder" = "${KESTRELVANE_RUN_LOCK:-}" ] && started_inside "${holder%% *}"; }; then
        # This run, or one that this was started inside of.
        export KESTRELVANE_RUN_LOCK="$holder"
    else
        echo "$name: another run is using this checkout: process ${holder%% *}, since $since: $command" >&2
        if [ -n "${KESTRELVANE_RUN_LOCK:-}" ]; then
            echo "$name: KESTRELVANE_RUN_LOCK here is '$KESTRELVANE_RUN_LOCK', but this was not started inside that run" >&2
        fi
        echo "$name: it goes on and this one stops; start this again once that one has ended ($KESTRELVANE_LOCK_FILE)." >&2
        status=1
    fi
    exec {fd}>&-
    return "$status"
}
