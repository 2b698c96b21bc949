# display.sh: sourced by the scripts that need a virtual X display.
#   start_virtual_display [NAME]
#                           starts Xvfb on a free display and exports DISPLAY,
#                           or with NAME KESTRELVANE_DISPLAY_NAME, the
#                           display scripts/wine-run gives the programs of
#                           the prefix prefix-NAME
#   stop_virtual_display PREFIX...
#                           lets Wine's processes end, ends what is left in
#                           each prefix, saying what, then stops every Xvfb
#                           started here
#   end_leftovers PREFIX...
#                           ends what still runs in each prefix, saying what
#   end_descendants         ends every process this shell started, and what
#                           those started, that still runs
#   ready_wine_prefixes WHAT...
#                           readies each prefix named, or every prefix of a
#                           build named, build/BUILD/prefix-NAME, side by
#                           side: win32 has wow64 and i386 for its suites
#                           and signed (the i386 runner) for the signed
#                           release's check; win64 has wine64 and wine10
#   start_prefix_displays WHAT...
#                           starts an Xvfb for each of those prefixes (and
#                           exports DISPLAY as the first's), and stops them
#                           all when the script ends (unless the script has
#                           an EXIT trap of its own, which then must); and
#                           exports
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
# Where an Xvfb that is starting writes its display's number: should a
# signal end the script meanwhile, stop_virtual_display removes it.
XVFB_DISPLAY_FILE=""

start_virtual_display() {
    local name=${1:-} display_file pid
    display_file=$(mktemp)
    XVFB_DISPLAY_FILE=$display_file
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

# The processes with PREFIX in their environment, this shell aside: a
# Windows process is a Linux process with the prefix in its environment.
prefix_pids() {
    grep -lzxF "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx -e "$$" -e "$BASHPID" || true
}

# signal_prefix SIGNAL PREFIX: sends SIGNAL to each process that has PREFIX
# in its environment now, this shell aside. Each is held by a pidfd before
# its environment is read, so that a process that ended since it was
# listed, its number taken by another of some other run on a busy
# machine, is never signalled.
signal_prefix() {
    /usr/bin/python3 - "$1" "WINEPREFIX=$2" "$$" "$BASHPID" <<'EOF'
import os, signal, sys
number, wanted = signal.Signals["SIG" + sys.argv[1]], sys.argv[2].encode()
spared = {int(pid) for pid in sys.argv[3:]} | {os.getpid(), os.getppid()}
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) in spared:
        continue
    try:
        fd = os.pidfd_open(int(entry))
    except OSError:
        continue
    try:
        with open(f"/proc/{entry}/environ", "rb") as f:
            if wanted in f.read().split(b"\0"):
                signal.pidfd_send_signal(fd, number)
    except OSError:
        pass
    finally:
        os.close(fd)
EOF
}

# Ends what still has PREFIX in its environment once its server has ended
# what it knew, and says what: a program whose server had gone, or one
# started with WINEPREFIX outside Wine, outlives wineserver -k. What is
# ending already gets 2 s; then TERM, and after 5 s KILL. The seconds are
# the clock's, not a count of looks, which a busy machine makes slow.
end_prefix_processes() {
    local prefix=$1 pids what="" pid deadline
    deadline=$((${EPOCHREALTIME/./} + 2000000))
    while pids=$(prefix_pids "$prefix") && [ -n "$pids" ]; do
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || break
        sleep 0.1
    done
    [ -n "$pids" ] || return 0
    for pid in $pids; do
        what="$what $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ $//') ($pid)," || true
    done
    echo "Ending what still had WINEPREFIX=$prefix in its environment:${what%,}"
    signal_prefix TERM "$prefix"
    deadline=$((${EPOCHREALTIME/./} + 5000000))
    while pids=$(prefix_pids "$prefix") && [ -n "$pids" ]; do
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || break
        sleep 0.1
    done
    [ -n "$pids" ] || return 0
    signal_prefix KILL "$prefix"
}

# Ends whatever still runs in each prefix once its tests are done, and says
# what it was: a test that timed out or crashed may have left a program
# behind, and Wine's server would wait on it for ever. Its program is the
# first word of its command line that names an executable (under
# qemu-i386 the emulator's words come first).
end_leftovers() {
    local prefix pid name names
    for prefix in "$@"; do
        prefix=$(realpath -m "$prefix")
        names=""
        for pid in $(prefix_pids "$prefix"); do
            # Wine's server names no executable.
            name=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -io '[^\\/]*\.exe$' | head -n 1) || true
            if [ -n "$name" ] && ! grep -qiwF -- "$name" <<<"$WINE_SERVICES"; then
                names="$names $name ($pid)"
            fi
        done
        if [ -n "$names" ]; then
            echo "Ended what still ran in $prefix after its tests:$names"
            scripts/wine-run --server "$prefix" -k 2>/dev/null || true
            end_prefix_processes "$prefix"
        fi
    done
}

# Every process this shell started, and what those started, that still
# runs: stopped first, all of them, so that none starts another while
# they are found, then sent TERM and let go on; after 10 s, KILL. A
# process that left the tree (Wine's server, what it serves) is not
# found here but by its prefix (end_prefix_processes).
end_descendants() {
    /usr/bin/python3 -c '
import os, signal, sys, time
root, me = int(sys.argv[1]), os.getpid()

def states():
    """{pid: (parent, state)} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            state = stat(int(entry))
            if state:
                found[int(entry)] = state
    return found

def stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[1]), fields[0]

# Each process found is held by a pidfd, opened before its parent is read
# again: a number that ended and was taken by a process of some other run
# on a busy machine is never signalled.
held = {}

def hold(pid, parents):
    try:
        fd = os.pidfd_open(pid)
    except OSError:
        return False
    state = stat(pid)
    if not state or state[0] not in parents:
        os.close(fd)
        return False
    held[pid] = fd
    return True

def tree():
    children = {}
    for pid, (parent, state) in states().items():
        if state not in "ZX":
            children.setdefault(parent, []).append(pid)
    found, todo = set(), [root]
    while todo:
        parent = todo.pop()
        for child in children.get(parent, []):
            if child != me and child not in found and (child in held or hold(child, {parent})):
                found.add(child)
                todo.append(child)
    return found

def send(pids, number):
    for pid in pids:
        try:
            signal.pidfd_send_signal(held[pid], number)
        except ProcessLookupError:
            pass

stopped = set()
while True:
    new = tree() - stopped
    if not new:
        break
    send(new, signal.SIGSTOP)
    stopped |= new
send(stopped, signal.SIGTERM)
send(stopped, signal.SIGCONT)
limit = time.monotonic() + 10
while True:
    now = states()
    alive = {pid for pid in stopped if pid in now and now[pid][1] not in "ZX"}
    if not alive or time.monotonic() > limit:
        break
    time.sleep(0.05)
send(alive, signal.SIGKILL)
' "$$" || true
}

# Wine's server outlives its programs by seconds; the displays must stay
# until it has gone. Whatever is still there after a minute is ended, and
# then whatever still has the prefix in its environment. The prefixes are
# ended side by side, so that their waits do not add up.
stop_virtual_display() {
    local prefix pid ending=()
    for prefix in "$@"; do
        (
            if ! timeout 60 scripts/wine-run --server "$prefix" -w 2>/dev/null; then
                end_leftovers "$prefix"
                scripts/wine-run --server "$prefix" -k 2>/dev/null || true
            fi
            end_prefix_processes "$(realpath -m "$prefix")"
        ) &
        ending+=($!)
    done
    for pid in "${ending[@]}"; do
        wait "$pid" || true
    done
    for pid in "${XVFB_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    XVFB_PIDS=()
    rm -f "$XVFB_DISPLAY_FILE"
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
# all when the script ends. A script's own EXIT trap stays: replaced, even
# for the moment until the script set it again, a signal in that moment
# would end the script without it (scripts/test.sh's table).
start_prefix_displays() {
    local what name variable first=""
    WINE_PREFIXES=()
    for what in "$@"; do
        for name in $(wine_prefix_names "$what"); do
            WINE_PREFIXES+=("$(prefix_path "$name")")
        done
    done
    [ -n "$(trap -p EXIT)" ] || trap 'stop_virtual_display "${WINE_PREFIXES[@]}"' EXIT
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
