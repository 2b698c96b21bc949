#!/bin/bash
# test.sh [--list [NAME] | NAME [ARGS...]]: installs what is missing,
# builds, and runs every test, or the tests NAME picks; --list prints
# every NAME with what it catches (usage below, or -h).
#   fuzz:  about a minute of fuzzing the command line, natively
#   win32: the shipped 32-bit product: its static checks, and the unit,
#          end-to-end and soak tests under two runners: Wine 10 in WoW64
#          mode (skipped where the machine cannot run 32-bit code) and the
#          32-bit Wine 8 emulated by qemu-i386
#   win64: the same tests against the x86_64 twin under wine64 and Wine 10
# The three run side by side, each runner on a display and in a prefix of
# its own, whose screens can be read, so no screen or real-input test may
# skip there (start_prefix_displays sets KESTRELVANE_REQUIRE_SCREEN=1).
#
# NAME picks tests as ctest -R does: a regular expression (CMake's), found
# anywhere in a CTest name of the three presets. e2e_tests picks that
# suite under every runner, docs_ both docs checks, e2e_tests.wine64 that
# one. They run with the same set-up, lock, artifact, displays and cost
# table as a full run, building only what they need and making only
# their runners' prefixes; a pick that spans presets runs both, side by
# side. ARGS go to every suite picked (checks take none), such as
# --gtest_filter=Product.* --gtest_repeat=20 --gtest_shuffle.
# --list NAME also lists the cases of the suites NAME picks, as each
# suite's --gtest_list_tests prints them under one of its runners. A NAME
# that picks nothing is refused, with the closest names, before anything
# is built.
#
# Before it builds, it stops when build/, the temporary folder or the
# private Wines' cache has too little room for what it still has to make.
#
# It ends, pass or fail, with a table of what each step took
# (scripts/cost-table.py), and exits with the status its last line gives:
# never 0 when a junit.xml holds a failure or is missing, or a step did
# not end. TERM, INT or HUP ends all it started and the run, with 128 + N,
# and the table says which signal it was.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/display.sh

usage() {
    cat <<'EOF'
usage: scripts/test.sh                 runs every test
       scripts/test.sh NAME [ARGS...]  runs the tests NAME picks
       scripts/test.sh --list [NAME]   lists the tests (NAME: those it picks,
                                       and their suites' cases)
NAME is a regular expression over the CTest names, as ctest -R takes it,
found anywhere in a name: e2e_tests runs that suite under every runner,
docs_ both docs checks, e2e_tests.wine64 that one; '^unit_tests\.i386$'
is exactly one. ARGS go to every suite NAME picks, as given, such as
--gtest_filter=Product.ShowsTheBoxAtOnceWithTextAndButtons --gtest_repeat=20;
the checks it picks take none, and ARGS for a pick without a suite are
refused.
  -h, --help  prints this
EOF
}
# The words are read before the lock, so that the usage needs none.
list=""
case "${1:-}" in
    -h | --help)
        usage
        exit 0
        ;;
    --list)
        list=yes
        shift
        ;;
    -*)
        echo "scripts/test.sh: unknown option $1" >&2
        usage >&2
        exit 2
        ;;
esac
if [ -n "$list" ] && [ $# -gt 1 ]; then
    echo "scripts/test.sh: --list takes one NAME, and no ARGS" >&2
    usage >&2
    exit 2
elif [ $# -gt 0 ] && [ -z "$1" ]; then
    echo "scripts/test.sh: NAME is empty" >&2
    usage >&2
    exit 2
fi
name=${1:-}
[ $# -eq 0 ] || shift

# One run per checkout, before anything of an earlier run is emptied.
take_checkout_lock scripts/test.sh

# A run of picked tests keeps CTest's output where a full run does,
# build/PRESET/ctest-output.txt, and shows it as it comes, each line
# after TAG ("[win64] " when it runs beside another preset).
one_test() {
    local preset=$1 tag=$2
    shift 2
    "$@" 2>&1 | tee "build/$preset/ctest-output.txt" | sed -u "s/^/$tag/"
}

# --- The names it takes ------------------------------------------------------
# Every CTest name of the three presets, with what each catches: the
# Suites table of docs/testing.md, read by scripts/list-tests.py, so that
# the page and the list cannot differ. The presets are configured first.
list_tests() {
    local preset
    for preset in win32 win64 fuzz; do
        cmake --preset "$preset" >/dev/null || return 1
    done
    /usr/bin/python3 scripts/list-tests.py "$@" docs/testing.md win32 win64 fuzz
}
if [ -n "$list" ] && [ -z "$name" ]; then
    scripts/setup.sh
    list_tests
    exit
fi

# --- What a run needs on disk -----------------------------------------------
# A full run leaves about 2.8 GB in build/, nearly all of it the Wine
# prefixes (du -sh of each, in MB, with a little room); a prefix that is
# made already, or a preset that is built, needs nothing more. The private
# Wines, once per machine in their cache, take what they unpack plus what
# they download. KESTRELVANE_DISK_NEED (MB) stands for the need in build/.
prefix_mb() {
    case "$1" in
        wow64 | wine10) echo 470 ;;
        i386 | signed) echo 610 ;;
        wine64) echo 720 ;;
    esac
}
preset_mb() {
    case "$1" in
        win32 | win64) echo 40 ;;
        fuzz) echo 10 ;;
    esac
}
# What the compilers, Wine and the scripts write to the temporary folder.
TMP_NEED_MB=100
# The free MB of the file system that holds PATH (or its nearest folder
# that exists).
free_mb() {
    local path=$1
    while [ ! -e "$path" ]; do path=$(dirname "$path"); done
    df -Pk "$path" | awk 'NR == 2 { print int($4 / 1024) }'
}
# MB as GB to the tenth: a need rounded up, free space down.
gb() {
    awk -v mb="$1" -v up="$2" 'BEGIN { t = mb * 10 / 1024; r = int(t); if (up && r < t) r++; printf "%.1f", r / 10 }'
}
# room_for WHERE NEED_MB SAID: fails, saying so, when WHERE has less than
# NEED_MB free.
room_for() {
    local free
    free=$(free_mb "$1")
    [ "$free" -lt "$2" ] || return 0
    echo "scripts/test.sh: needs about $(gb "$2" 1) GB in $3, $(gb "$free" 0) GB free; free some space" \
        "(README.md, \"Disk space\") and start it again" >&2
    return 1
}
# check_disk [PRESET | PREFIX]...: stops the run before it builds when
# build/, the temporary folder or the private Wines' cache has too little
# room for what is still to be made of these presets and prefixes.
check_disk() {
    # Each run's logs and results.
    local what need=50 cache cache_need=0 prefix
    for what in "$@"; do
        case "$what" in
            win32 | win64 | fuzz)
                [ -f "build/$what/CMakeCache.txt" ] && [ -d "build/$what/artifact" ] ||
                    need=$((need + $(preset_mb "$what")))
                ;;
            *)
                prefix=build/$(prefix_build "$what")/prefix-$what
                [ -f "$prefix/.kestrelvane-ready" ] || need=$((need + $(prefix_mb "$what")))
                ;;
        esac
    done
    need=${KESTRELVANE_DISK_NEED:-$need}
    local stop=0
    room_for build "$need" build/ || stop=1
    room_for "${TMPDIR:-/tmp}" "$TMP_NEED_MB" "${TMPDIR:-/tmp}" || stop=1
    cache=${KESTRELVANE_CACHE:-${XDG_CACHE_HOME:-${HOME:-~}/.cache}/kestrelvane}
    compgen -G "$cache/wine10-*/.ready" >/dev/null || cache_need=$((cache_need + 700))
    compgen -G "$cache/wine32-*/.ready" >/dev/null || cache_need=$((cache_need + 1000))
    [ "$cache_need" -eq 0 ] || room_for "$cache" "$cache_need" "$cache (the private Wines)" || stop=1
    [ "$stop" -eq 0 ] || exit 1
}

# When a step fails on a full disk, its own words rarely say so (Wine says
# it could not load kernel32.dll, CMake "Inappropriate ioctl for device").
say_if_disk_full() {
    local where free
    for where in build "${TMPDIR:-/tmp}"; do
        free=$(free_mb "$where")
        [ "$free" -ge 64 ] ||
            echo "scripts/test.sh: $1 failed with the disk full: $free MB free in $where" >&2
    done
}

# Each step's start and end, and CTest's results, for that table.
mkdir -p build
times=build/test-times.txt
: >"$times"
rm -f build/*/junit.xml
planned() { echo "plan $*" >>"$times"; }
# The time is bash's own, not date's: a signal to the run's whole process
# group would end a date started for it, and leave a line without its time,
# on which the table fails.
began() { echo "start $1 $EPOCHREALTIME" >>"$times"; }
ended() { echo "end $1 $EPOCHREALTIME $2" >>"$times"; }
# A step runs in the background and is waited for, so that a signal
# stops the run at once, not once the step has ended by itself.
timed() {
    local step=$1 status=0
    shift
    began "$step"
    "$@" <&0 &
    wait "$!" || status=$?
    [ "$status" -eq 0 ] || say_if_disk_full "$step"
    ended "$step" "$status"
    return "$status"
}
# The exit status stays the run's, or is what the table finds, should
# CTest's results show a failure that its exit status did not
# (scripts/cost-table.py); the table's line says that status. A step
# still running beside the one that failed is waited for, so that the
# table has its end. Then every prefix of the checkout, not only those
# with a display, is left with nothing running (a prefix made beside a
# build that failed has its server too).
finish() {
    local status=$? step prefixes=() table=0
    for step in ${running:-}; do
        wait "$step" 2>/dev/null || true
    done
    # Only a run that went past its disk check can have started Wine.
    for step in build/*/prefix-*; do
        [ -z "$checked" ] || [ ! -d "$step" ] || prefixes+=("$PWD/$step")
    done
    if [ "${#XVFB_PIDS[@]}" -gt 0 ] || [ "${#prefixes[@]}" -gt 0 ]; then
        began stop
        stop_virtual_display "${prefixes[@]}" || true
        ended stop 0
    fi
    /usr/bin/python3 scripts/cost-table.py "$times" "$status" ${stopped_by:+"$stopped_by"} || table=$?
    [ "$status" -ne 0 ] || status=$table
    exit "$status"
}
checked=""
trap finish EXIT
# A signal ends what the run started (the lanes, CTest, the suites) and
# the run, with 128 + its number; finish ends Wine's processes and the
# displays and says in the table which signal it was. A second signal
# does not cut that short.
stopped_by=""
stopped() {
    stopped_by=$1
    trap '' TERM INT HUP
    end_descendants
    exit $((128 + $(kill -l "$1")))
}
trap 'stopped TERM' TERM
trap 'stopped INT' INT
trap 'stopped HUP' HUP
running=""
# The displays of prefixes made already; finish, whose trap they keep,
# stops them.
displays() {
    began display
    start_prefix_displays "$@"
    ended display 0
}

# CTest shows a passing test's output only in its log: what each runner's
# message sweep delivered, what the platform did where no answer is wrong,
# and which tests were skipped, and why (the lines the Windows job puts in
# its summary). CTest writes that log anew whenever it is started in the
# build, even only to list its tests: a log that lacks a test junit.xml
# says ran is another CTest's, and what it would have shown is lost, which
# fails the run.
show_from_log() {
    local log=build/$1/Testing/Temporary/LastTest.log lost
    grep -h -e "^message sweep:" -e "^report:" -e "^skipped:" "$log" || true
    grep -q "^skipped:" "$log" 2>/dev/null || echo "No test was skipped ($1)."
    lost=$({ grep -o '<testcase name="[^"]*"[^>]*status="\(run\|fail\)"' "build/$1/junit.xml" 2>/dev/null || true; } |
        sed 's/^<testcase name="\([^"]*\)".*/\1/' | while read -r test; do
            grep -qF " Testing: $test" "$log" 2>/dev/null || printf ' %s' "$test"
        done)
    [ -n "$lost" ] || return 0
    echo "scripts/test.sh: CTest's log of $1 ($log) lacks$lost: another CTest wrote it anew during the run," \
        "and its report and skipped lines are lost" >&2
    return 1
}

if [ -z "$name" ]; then
    planned setup build-win32 prefixes display win32 build-win64 win64 fuzz
    # shellcheck disable=SC2046
    check_disk win32 win64 fuzz $(wine_prefix_names win32) $(wine_prefix_names win64)
    checked=yes
    timed setup scripts/setup.sh
    # The prefixes need only the private Wines, the builds only the
    # compilers: the prefixes are made beside the first build.
    timed prefixes ready_wine_prefixes win32 win64 &
    running=$!
    build() {
        cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$(nproc)"
    }
    timed build-win32 build win32
    wait "$running"
    running=""

    displays win32 win64

    # The three presets side by side, each as soon as it is built: the
    # win32 tests, whose emulated suites take longest, beside the other
    # builds. Each lane keeps CTest's whole output in
    # build/PRESET/ctest-output.txt, shown once all have ended, and says
    # each test's result as it comes. Within a preset CTest runs the
    # suites of different runners, and the checks, side by side; the
    # suites of one runner take turns. The fuzzer gives way to the others.
    lane() {
        local preset=$1
        shift
        "$@" --preset "$preset" --output-junit junit.xml 2>&1 | tee "build/$preset/ctest-output.txt" |
            { grep --line-buffered -E '^ *[0-9]+/[0-9]+ Test +#' || true; } | sed -u "s/^ */[$preset] /"
    }
    timed win32 lane win32 ctest -j 3 &
    running=$!
    build_rest() {
        build win64 && build fuzz
    }
    timed build-win64 build_rest
    timed win64 lane win64 ctest -j 2 &
    running="$running $!"
    timed fuzz lane fuzz nice -n 10 ctest &
    running="$running $!"
    status=0
    for lane in $running; do
        wait "$lane" || status=1
    done
    running=""
    end_leftovers "${WINE_PREFIXES[@]}"
    for preset in win32 win64 fuzz; do
        echo
        cat "build/$preset/ctest-output.txt"
    done
    show_from_log win32 || status=1
    show_from_log win64 || status=1
    exit $status
fi

# --- The tests NAME picks ----------------------------------------------------
# CTest itself reads NAME, as the -R of each configured preset, so that
# what is picked is what the run's own ctest -R NAME runs, with the
# fixtures those need (artifact). A line of picks is "PRESET TEST
# PREFIX...": the prefixes its resource lock names (prefix-NAME).
check_disk
checked=yes
timed setup scripts/setup.sh
picks_of() {
    ctest --preset "$1" -R "$name" --show-only=json-v1 | /usr/bin/python3 -c '
import json, sys
said = sys.stdin.read()
# Before the JSON, CTest says what it could not read in NAME.
start = said.find("{")
sys.stderr.write(said[:start])
for test in json.loads(said[start:])["tests"]:
    locks = [p["value"] for p in test.get("properties", []) if p["name"] == "RESOURCE_LOCK"]
    prefixes = [v.removeprefix("prefix-") for value in locks for v in value if v.startswith("prefix-")]
    print(sys.argv[1], test["name"], *prefixes)' "$1"
}
began configure
picks=""
for preset in win32 win64 fuzz; do
    cmake --preset "$preset" >/dev/null
    # What CTest says of a NAME it cannot read as a regular expression.
    picks+=$(picks_of "$preset" 2>"build/$preset/pick-said.txt")$'\n'
done
ended configure 0
picks=$(grep . <<<"$picks" || true)
if [ -z "$picks" ]; then
    echo "scripts/test.sh: no test's name matches $name, read as ctest -R reads it$(awk '!seen[$0]++' build/*/pick-said.txt |
        sed 's/^/; ctest: /' | tr -d '\n')" >&2
    list_tests --near "$name" >&2 || true
    exit 2
fi
presets=$(awk '{ print $1 }' <<<"$picks" | uniq | tr '\n' ' ')
# The picked suites: a suite under a runner, <suite>.<runner>.
suites=$(awk '$2 ~ /_tests\./ { print $1, $2, $3 }' <<<"$picks")
# A suite takes ARGS, through run-tests.exe; a check takes none.
if [ $# -gt 0 ]; then
    if [ -z "$suites" ]; then
        echo "scripts/test.sh: ARGS go to the suites NAME picks (such as e2e_tests); $name picks only" \
            "checks, which take none: $(awk '{ print $2 }' <<<"$picks" | paste -sd ' ')" >&2
        exit 2
    fi
    KESTRELVANE_SUITE_ARGUMENTS=$(printf '%s\n' "$@")
    export KESTRELVANE_SUITE_ARGUMENTS
fi

# What TESTS of PRESET need built ("PRESET TEST" lines on stdin): their
# lines in test-needs.txt, which CMake writes; a test with no line there
# has its whole preset built (all).
targets_of() {
    local preset test line targets=""
    while read -r preset test _; do
        line=$(awk -v t="$test" '$1 == t { $1 = ""; print "+" $0; exit }' "build/$preset/test-needs.txt" 2>/dev/null)
        if [ -z "$line" ]; then
            echo all
            return
        fi
        targets="$targets ${line#+}"
    done
    # shellcheck disable=SC2086
    [ -z "${targets// /}" ] || printf '%s\n' $targets | sort -u | tr '\n' ' '
}
declare -A targets
build_needed() {
    local preset
    for preset in $presets; do
        if [ "${targets[$preset]}" = all ]; then
            cmake --build --preset "$preset" -j "$(nproc)" || return
        elif [ -n "${targets[$preset]}" ]; then
            # shellcheck disable=SC2086
            cmake --build --preset "$preset" -j "$(nproc)" --target ${targets[$preset]} || return
        fi
    done
}

# --- --list NAME: the picked tests, and their suites' cases -------------------
# Each picked suite's cases, as its own --gtest_list_tests prints them
# under Wine, once a preset: under the picked runner whose prefix is made,
# else the one that runs on every machine (i386, wine64).
# GoogleTest prints each group ("Product.") and below it its cases,
# indented, a parameter after "#".
list_cases() {
    scripts/wine-run "build/$1/prefix-${under[$1]}" "build/$1/$2.exe" --gtest_list_tests |
        tr -d '\r' | awk '/^[^ ]/ { group = $1; next } /^  / { print "  " group $1 }'
}
if [ -n "$list" ]; then
    list_tests | awk 'NR == FNR { picked[$2]; next } $1 in picked' <(echo "$picks") - || status=$?
    declare -A under
    picked_prefixes=""
    presets=""
    while read -r preset test prefix; do
        [ -n "$test" ] || continue
        current=${under[$preset]:-}
        if [ -z "$current" ] || { [ ! -f "build/$preset/prefix-$current/.kestrelvane-ready" ] &&
            { [ -f "build/$preset/prefix-$prefix/.kestrelvane-ready" ] || [[ "$prefix" =~ ^(i386|wine64)$ ]]; }; }; then
            under[$preset]=$prefix
        fi
    done <<<"$suites"
    for preset in "${!under[@]}"; do
        presets="$presets $preset"
        picked_prefixes="$picked_prefixes ${under[$preset]}"
        targets[$preset]=$(awk '{ print $1, $2 }' <<<"$suites" | grep "^$preset " | targets_of)
    done
    # A listing ends without the cost table: it ran no test.
    if [ -z "$presets" ]; then
        trap - EXIT
        exit "${status:-0}"
    fi
    # shellcheck disable=SC2086
    check_disk $presets $picked_prefixes
    planned setup configure build prefixes
    # shellcheck disable=SC2086
    timed prefixes ready_wine_prefixes $picked_prefixes &
    running=$!
    timed build build_needed
    wait "$running"
    running=""
    for preset in win32 win64; do
        [ -n "${under[$preset]:-}" ] || continue
        for suite in $(awk -v p="$preset" '$1 == p { sub(/\..*/, "", $2); print $2 }' <<<"$suites" | sort -u); do
            echo
            echo "The cases of $suite in $preset (--gtest_list_tests under ${under[$preset]}), for --gtest_filter:"
            # Waited for, as a step is, so that a signal stops it at once.
            list_cases "$preset" "$suite" &
            running=$!
            wait "$running" || status=1
            running=""
        done
    done
    # shellcheck disable=SC2046,SC2086
    stop_virtual_display $(for prefix in $picked_prefixes; do prefix_path "$prefix"; done) || true
    trap - EXIT
    exit "${status:-0}"
fi

# --- NAME [ARGS]: the picked tests, each preset's beside the others' ----------
picked_prefixes=$(awk '{ for (i = 3; i <= NF; i++) print $i }' <<<"$picks" | sort -u | tr '\n' ' ')
for preset in $presets; do
    targets[$preset]=$(grep "^$preset " <<<"$picks" | targets_of)
done
# shellcheck disable=SC2086
check_disk $presets $picked_prefixes
if [ -n "$picked_prefixes" ]; then
    # shellcheck disable=SC2086
    planned setup configure build prefixes display $presets
    # shellcheck disable=SC2086
    timed prefixes ready_wine_prefixes $picked_prefixes &
    running=$!
else
    # shellcheck disable=SC2086
    planned setup configure build $presets
fi
timed build build_needed
if [ -n "$picked_prefixes" ]; then
    wait "$running"
    running=""
    # shellcheck disable=SC2086
    displays $picked_prefixes
fi
# Each preset's CTest runs its picked tests with -V, whose lines it
# numbers by test; the suites of different runners, and the checks,
# side by side, as in a full run.
tag=""
[ "$(wc -w <<<"$presets")" -eq 1 ] || tag=yes
for preset in $presets; do
    count=$(grep -c "^$preset " <<<"$picks")
    timed "$preset" one_test "$preset" "${tag:+[$preset] }" \
        ctest --preset "$preset" -V -j "$((count < 3 ? count : 3))" -R "$name" --output-junit junit.xml &
    running="$running $!"
done
status=0
for lane in $running; do
    wait "$lane" || status=1
done
running=""
[ -z "$picked_prefixes" ] || end_leftovers "${WINE_PREFIXES[@]}"
exit $status
