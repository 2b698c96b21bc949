#!/usr/bin/python3
"""Check that scripts/test.sh's exit status and cost table are what CTest
recorded, that a signal stops it and says so, and that nothing it started
outlives it.

    check_test_command.py SOURCE_DIR WORK_DIR

Copies the test command (test.sh, display.sh, lock.sh, cost-table.py,
wine-run) into scratch checkouts in WORK_DIR, one a row, where
scripts/setup.sh, private-wine.sh and wine-prefix.sh are stand-ins, and
cmake, ctest, apt-get, dpkg-query, wine and wineserver on PATH too: the
stand-in ctest of each preset passes, writes a junit.xml with a failed
test and exits 0, writes no junit.xml, or hangs in a suite, as the row
says; each leaves a Wine program behind (with the prefix as WINEPREFIX,
in a session of its own), and the stand-in wineserver ends nothing. The
displays are real Xvfbs. Each row must end with its exit status, the
table's "exit status" line must be that status and name what the row
planted (or the ARGS, one a line, that CTest's suites were handed, the
skips its log holds, or that another CTest wrote that log over), and no
process that the run started (each carries a mark in its environment)
may be left when it returns, nor a file in its temporary folder. A NAME
picks as the stand-in ctest's -R does: a row of a pick says what was
built, which prefixes were made, and which tests ran and were handed the
ARGS; a --list row prints no table, and a stand-in wine gives each
suite's cases.

A row may instead have a phase of a fresh machine go on until it sends
its signal, to the run or to the run's whole process group: the set-up
installing, the private Wines being made, the first prefixes, the first
build, a display starting. The real setup.sh, private-wine.sh and
wine-prefix.sh run in their phases, on stand-ins that go on (apt-get,
wineboot). What goes on, and what is left behind, are children that say
which signal ended them: each must have been ended by one it could see,
not by KILL, unless it ignores TERM. The run must end within what its
stop waits for by design (display.sh's graces, its step of ending Wine
timed by the run itself) and a margin of a few seconds, far below the
10 s more of a stop that KILLs what TERM would have ended; and nothing a
signal cut short may look finished.

Then cost-table.py alone, on times and junit.xml files of runs that went
wrong where no exit status said so: a lane that never ended, a planned
step that never ran, a preset whose CTest ran no test. Each must make
the run's 0 a 1, and say why. A lane cut short by a failed run or a
signal ends where the run began to end, with no status of its own: the
run's stays the table's.
"""
import concurrent.futures
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import check_release

COPIED = ["test.sh", "display.sh", "lock.sh", "cost-table.py", "wine-run", "list-tests.py"]
# The mark in the environment of all that a row's run starts.
MARK = "TEST_COMMAND_CHECK"
# How long a run may go without ending, or a hang without being reached.
LIMIT = 60
# How long after a signal the run may take beyond what its stop needs:
# starting the table's Python and a few shells; on an idle machine the
# whole of it is under half a second.
STOP_MARGIN = 5
# display.sh's end_descendants sends KILL to what TERM left running after
# this long; its end_prefix_processes gives what is ending already in a
# prefix this long before TERM.
TERM_GRACE = 10
PREFIX_GRACE = 2
# The real scripts that run in a row whose plan has that phase go on, the
# stand-ins of the phases before it standing in for the rest.
REAL = {"setup": ["setup.sh", "private-wine.sh"], "private-wine": ["setup.sh", "private-wine.sh"],
        "prefixes": ["wine-prefix.sh"]}
# What the stand-ins mark once a phase goes on, where it is more than the
# phase's name: both private Wines.
MARKS = {"private-wine": ["private-wine-wine10", "private-wine-i386"]}

STAND_INS = {
    "scripts/setup.sh": "#!/bin/sh\nexit 0\n",
    "scripts/wine-prefix.sh": '#!/bin/sh\nmkdir -p "$1" && echo wine64 >"$1/.kestrelvane-runner"\n'
                              'echo "stand-in wine-prefix.sh: made $1"\n',
    # A server that has gone already: -k and -w find nothing to end.
    "bin/wineserver": "#!/bin/sh\nexit 0\n",
    # Configuring writes what each test needs built (fuzz: the whole
    # preset); a build says what it was asked to build, and with
    # build=hang goes on: make, and a compiler under it.
    "bin/cmake": '''#!/bin/sh
[ "$1" != --build ] || echo "cmake $*"
building=""
while [ $# -gt 0 ]; do
    [ "$1" != --build ] || building=yes
    if [ "$1" = --preset ]; then
        mkdir -p "build/$2"
        case "$2" in
            win32) printf '%s\\n' "unit_tests.i386 unit_tests run_tests" "e2e_tests.i386 e2e_tests run_tests" docs_links ;;
            win64) printf '%s\\n' "unit_tests.wine64 unit_tests run_tests" "e2e_tests.wine64 e2e_tests run_tests" ;;
            *) : ;;
        esac >"build/$2/test-needs.txt"
    fi
    shift
done
case " $STAND_IN_CTEST " in
    *" build=hang "*)
        [ -z "$building" ] || { busy make & busy "the compiler" --mark build & wait; } ;;
esac
''',
    # A child of the run that goes on until a signal ends it, and says which
    # did: one that no line names was KILLed. With --mark WORD it tells the
    # check that the phase WORD has been reached; with --ignore-term only
    # KILL ends it. A signal ignored when it started stays ignored, as in a
    # shell's background job.
    "bin/busy": r'''#!/usr/bin/python3
import os, signal, sys
name, args = sys.argv[1], sys.argv[2:]


def say(what):
    with open(os.environ["STAND_IN_SIGNALS"], "a") as f:
        f.write(f"{os.getpid()} {what}: {name}\n")


def ended(number, frame):
    say(f"got {signal.Signals(number).name[3:]}")
    os._exit(128 + number)


for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    if signal.getsignal(number) != signal.SIG_IGN:
        signal.signal(number, ended)
ignoring = "--ignore-term" in args
if ignoring:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
say("started, ignoring TERM" if ignoring else "started")
if "--mark" in args:
    open(os.path.join(os.environ["STAND_IN_HUNG"], args[args.index("--mark") + 1]), "w").close()
while True:
    signal.pause()
''',
    # apt-get, the system's or a private Wine's (with private-wine.sh's own
    # status file in its work folder): with setup=hang or private-wine=hang
    # it downloads until a signal ends it, with a download method of its
    # own.
    "bin/apt-get": '''#!/bin/sh
case " $* " in
    *"/wine10.partial/apt/status "*) phase=private-wine mark=private-wine-wine10 ;;
    *" Dir::State::status="*) phase=private-wine mark=private-wine-i386 ;;
    *) phase=setup mark=setup ;;
esac
case " $STAND_IN_CTEST " in *" $phase=hang "*) ;; *) exit 0 ;; esac
busy "$mark apt-get's download method" &
exec busy "$mark apt-get" --mark "$mark"
''',
    # Everything is installed, unless the set-up is to install something;
    # the system's wine64 is Debian 12's.
    "bin/dpkg-query": '''#!/bin/sh
case "$*" in *'${Version}'*) echo 8.0~repack-4; exit 0 ;; esac
case " $STAND_IN_CTEST " in *" setup=hang "*) echo "unknown ok not-installed"; exit 1 ;; esac
echo "install ok installed"
''',
    # date, slow, as fork and exec are on a busy machine: a signal to the
    # run's group then likely ends one the run has started, which the run
    # must not need.
    "bin/date": '#!/bin/sh\nsleep 0.5\nPATH=${PATH#*:} exec date "$@"\n',
    # The set-up's sudo, where the check does not run as root.
    "bin/sudo": '#!/bin/sh\nexec "$@"\n',
    # Wine's loader: a suite's --gtest_list_tests, as GoogleTest prints it
    # under Wine, or with list=hang in STAND_IN_CTEST a suite that never
    # says it; wineboot --init, with prefixes=hang, makes the prefix until
    # a signal ends it, and starts the prefix's server, which leaves the
    # run's process tree as Wine's does. All else ends at once. wineboot
    # is the loader's child: wine-run's end KILLs the loader (setpriv
    # --pdeathsig), which would race with what wineboot says of the TERM it
    # got.
    "bin/wine": '''#!/bin/sh
if [ "$2" = --gtest_list_tests ]; then
    case " $STAND_IN_CTEST " in *" list=hang "*) touch "$STAND_IN_HUNG/list"; exec sleep 600 ;; esac
    printf '%s\\r\\n' "Product." "  ShowsTheBox" "  EndsOnExit" "Sweep/Param." "  Covers/0  # GetParam() = 1"
    exit 0
fi
[ "$1 $2" = "wineboot --init" ] || exit 0
case " $STAND_IN_CTEST " in *" prefixes=hang "*) ;; *) exit 0 ;; esac
setsid -f busy wineserver </dev/null >/dev/null 2>&1
busy wineboot --mark prefixes &
wait
''',
    # The real Xvfb (bin/ is first on PATH); with display=hang, one that
    # never says its display.
    "bin/Xvfb": '''#!/bin/sh
case " $STAND_IN_CTEST " in *" display=hang "*) exec busy Xvfb --mark display ;; esac
PATH=${PATH#*:} exec Xvfb "$@"
''',
    # The private Wines, made already: the system's Wine stands in for both.
    "scripts/private-wine.sh": '''#!/bin/sh
case "${2:-}" in --server) echo wineserver ;; --loader) echo wine ;; esac
exit 0
''',
    # setup.sh finds tools/mermaid installed.
    "tools/mermaid/package-lock.json": "{}\n",
    "tools/mermaid/node_modules/.installed-package-lock.json": "{}\n",
    # STAND_IN_CTEST: PRESET=pass|failed|skip|written-over|no-junit|none (a
    # junit.xml of no test)|hang|hang-ignoring-term, for each preset, and
    # PRESET+=CHECK for a check it knows too; and PHASE=hang, read by the
    # other stand-ins, for a phase of a fresh machine that goes on until
    # the row's signal: setup (apt-get), private-wine (its private
    # apt-get), prefixes (wineboot --init), build, display (an Xvfb), list
    # (a suite's --gtest_list_tests). -R picks the tests as an extended
    # regular expression, a stand-in for CMake's.
    "bin/ctest": r'''#!/bin/bash
preset="" previous="" regex=""
for word in "$@"; do
    [ "$previous" != --preset ] || preset=$word
    [ "$previous" != -R ] || regex=$word
    previous=$word
done
case "$preset" in
    win32) runner=i386 suites="unit_tests e2e_tests" ;;
    win64) runner=wine64 suites="unit_tests e2e_tests" ;;
    *) runner="" suites=fuzz_cmdline ;;
esac
how=pass checks=""
for word in $STAND_IN_CTEST; do
    case "$word" in
        "$preset+="*) checks="$checks ${word#*+=}" ;;
        "$preset="*) how=${word#*=} ;;
    esac
done
tests=""
for test in $suites $checks; do
    name=$test
    case " $suites " in *" $test "*) name=$test${runner:+.$runner} ;; esac
    ! grep -qE -e "$regex" <<<"$name" || tests="$tests $name"
done
case " $* " in
    *" --show-only=json-v1 "*)
        printf '{"tests": ['
        comma=""
        for name in $tests; do
            lock=""
            case "$name" in *_tests.*) lock='"properties": [{"name": "RESOURCE_LOCK", "value": ["prefix-'$runner'"]}]' ;; esac
            printf '%s{"name": "%s"%s}' "$comma" "$name" "${lock:+, $lock}"
            comma=", "
        done
        echo ']}'
        exit 0 ;;
esac
prefix=""
[ -z "$runner" ] || prefix="$(pwd -P)/build/$preset/prefix-$runner"
if [ -n "$prefix" ]; then
    # What a test that crashed leaves: a Wine program in a session of its
    # own, outliving CTest.
    WINEPREFIX=$prefix setsid busy 'C:\windows\leftover.exe' </dev/null >/dev/null 2>&1 &
fi
# What scripts/test.sh NAME ARGS hands the suites, through CTest and Wine.
[ -z "${KESTRELVANE_SUITE_ARGUMENTS+set}" ] ||
    echo "suite arguments: [$(printf '%s' "$KESTRELVANE_SUITE_ARGUMENTS" | tr '\n' '|')]"
exec 3>&1
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<testsuite name="stand-in">'
    for name in $tests; do
        [ "$how" != none ] || break
        status=run
        [ "$how:${name%.*}" != failed:e2e_tests ] || status=fail
        echo "    1/2 Test #1: $name .....   ${status/run/Passed}    0.10 sec" >&3
        echo "<testcase name=\"$name\" classname=\"$name\" time=\"0.1\" status=\"$status\"/>"
    done
    echo '</testsuite>'
} >"build/$preset/junit.partial"
# CTest's log, where a suite's skips are (a skipped test passes); or, as
# another CTest started in the build leaves it, one of no test.
mkdir -p "build/$preset/Testing/Temporary"
{
    echo "stand-in log of $preset"
    if [ "$how" != written-over ]; then
        for name in $tests; do echo "1/2 Testing: $name"; done
    fi
    [ "$how" != skip ] || echo "skipped: Product.NeedsTheScreen: the screen cannot be read here"
} >"build/$preset/Testing/Temporary/LastTest.log"
case "$how" in
    pass | failed | skip | written-over | none) mv "build/$preset/junit.partial" "build/$preset/junit.xml" ;;
    no-junit) rm "build/$preset/junit.partial" ;;
    hang | hang-ignoring-term)
        # A suite that hangs, under Wine; or one that only KILL ends.
        flag=""
        [ "$how" = hang ] || flag=--ignore-term
        if [ -n "$prefix" ]; then
            WINEPREFIX=$prefix busy "$preset suite" --mark "$preset" $flag &
        else
            busy "$preset suite" --mark "$preset" $flag &
        fi
        wait ;;
esac
exit 0
''',
}

# (what, ARGS of scripts/test.sh, STAND_IN_CTEST, the signal sent once
# what the plan hangs has been reached (or (signal, "group"), sent to
# the run's process group), the exit status, what the output must hold,
# or with a leading ! must not)
ROWS = [
    ("all passed", [], "", None, 0, [r"total +\S+ +exit status 0$", r"^tests: 5 passed, 0 failed, 0 skipped$"]),
    ("a suite skipped a test", [], "win64=skip", None, 0,
     [r"^skipped: Product\.NeedsTheScreen: the screen cannot be read here$", r"^No test was skipped \(win32\)\.$",
      r"total +\S+ +exit status 0$"]),
    ("CTest's log written over by another CTest", [], "win32=written-over", None, 1,
     [r"CTest's log of win32 \(build/win32/Testing/Temporary/LastTest\.log\) lacks unit_tests\.i386 "
      r"e2e_tests\.i386: another CTest wrote it anew"]),
    ("a test failed in junit.xml, ctest exited 0", [], "win64=failed", None, 1,
     [r"exit status 1, though every step's own was 0: win64: e2e_tests\.wine64 failed in win64/junit\.xml",
      r"^tests: 4 passed, 1 failed"]),
    ("a lane's junit.xml missing, ctest exited 0", [], "win32=no-junit", None, 1,
     [r"win32 tests.*CTest wrote no results", r"exit status 1, though every step's own was 0: win32: CTest wrote no"]),
    ("stopped by SIGTERM while the win64 suites hang", [], "win64=hang", signal.SIGTERM, 143,
     [r"win64 tests.*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGINT while the win32 suites hang", [], "win32=hang", signal.SIGINT, 130,
     [r"win32 tests.*stopped by signal INT", r"total +\S+ +stopped by signal INT, exit status 130$"]),
    ("stopped by SIGHUP while the fuzzer hangs", [], "fuzz=hang", signal.SIGHUP, 129,
     [r"fuzz.*stopped by signal HUP", r"total +\S+ +stopped by signal HUP, exit status 129$"]),
    ("one test, failed in junit.xml, ctest exited 0", ["e2e_tests.wine64"], "win64=failed", None, 1,
     [r"exit status 1, though every step's own was 0: win64: e2e_tests\.wine64 failed"]),
    ("one test with ARGS", ["e2e_tests.wine64", "--gtest_filter=Product.A:Product.B", "--gtest_repeat=3",
                            "two words", "C:\\folder\\"], "", None, 0,
     [r"^suite arguments: \[--gtest_filter=Product\.A:Product\.B\|--gtest_repeat=3\|two words\|C:\\folder\\\]$",
      r"total +\S+ +exit status 0$"]),
    ("one test, stopped by SIGTERM while it hangs", ["e2e_tests.wine64"], "win64=hang", signal.SIGTERM, 143,
     [r"win64 tests.*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGTERM while a win64 suite that ignores TERM hangs", [], "win64=hang-ignoring-term",
     signal.SIGTERM, 143, [r"win64 tests.*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    # Each phase of a fresh machine, the signal sent to the run or, as a
    # terminal's Ctrl-C is, to its whole process group.
    ("stopped by SIGINT to its group while the win32 suites hang", [], "win32=hang", (signal.SIGINT, "group"), 130,
     [r"win32 tests.*stopped by signal INT", r"total +\S+ +stopped by signal INT, exit status 130$"]),
    ("stopped by SIGTERM while the set-up installs", [], "setup=hang", signal.SIGTERM, 143,
     [r"set-up .*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGINT to its group while the set-up installs", [], "setup=hang", (signal.SIGINT, "group"), 130,
     [r"set-up .*stopped by signal INT", r"total +\S+ +stopped by signal INT, exit status 130$"]),
    ("stopped by SIGHUP while the private Wines are made", [], "private-wine=hang", signal.SIGHUP, 129,
     [r"set-up .*stopped by signal HUP", r"total +\S+ +stopped by signal HUP, exit status 129$"]),
    ("stopped by SIGTERM to its group while the private Wines are made", [], "private-wine=hang",
     (signal.SIGTERM, "group"), 143,
     [r"set-up .*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGINT while the first prefixes are made", [], "prefixes=hang", signal.SIGINT, 130,
     [r"Wine prefixes.*stopped by signal INT", r"total +\S+ +stopped by signal INT, exit status 130$"]),
    ("stopped by SIGHUP to its group while the first prefixes are made", [], "prefixes=hang",
     (signal.SIGHUP, "group"), 129,
     [r"Wine prefixes.*stopped by signal HUP", r"total +\S+ +stopped by signal HUP, exit status 129$"]),
    ("stopped by SIGTERM while the first build goes on", [], "build=hang", signal.SIGTERM, 143,
     [r"win32 build.*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGTERM to its group in the first build, beside the first prefixes", [], "build=hang prefixes=hang",
     (signal.SIGTERM, "group"), 143,
     [r"win32 build.*stopped by signal TERM", r"Wine prefixes.*stopped by signal TERM",
      r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("stopped by SIGINT while a display starts", [], "display=hang", signal.SIGINT, 130,
     [r"display .*stopped by signal INT", r"total +\S+ +stopped by signal INT, exit status 130$"]),
    ("stopped by SIGTERM to its group while a display starts", [], "display=hang", (signal.SIGTERM, "group"), 143,
     [r"display .*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    ("one test, stopped by SIGHUP to its group while the set-up installs", ["e2e_tests.wine64"], "setup=hang",
     (signal.SIGHUP, "group"), 129,
     [r"set-up .*stopped by signal HUP", r"total +\S+ +stopped by signal HUP, exit status 129$"]),
    ("one test, stopped by SIGTERM to its group in its build, beside its first prefix", ["e2e_tests.wine64"],
     "build=hang prefixes=hang", (signal.SIGTERM, "group"), 143,
     [r"builds.*stopped by signal TERM", r"Wine prefixes.*stopped by signal TERM",
      r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    # NAME as CTest's -R: a pick of several tests, across presets.
    ("a pick across presets", ["unit_tests"], "win32+=docs_links", None, 0,
     [r"^cmake --build --preset win32 -j \d+ --target run_tests unit_tests$",
      r"^cmake --build --preset win64 -j \d+ --target run_tests unit_tests$", r"!^cmake --build --preset fuzz",
      r"^stand-in wine-prefix\.sh: made \S+/build/win32/prefix-i386$",
      r"^stand-in wine-prefix\.sh: made \S+/build/win64/prefix-wine64$", r"!made \S+/prefix-(wow64|signed|wine10)$",
      r"^  win(32|64) tests, beside win(64|32) tests ", r"!^\[win\S+\] +\d+/\d+ Test +#\d+: (e2e_tests|docs_links)",
      r"^tests: 2 passed \((unit_tests\.i386, unit_tests\.wine64|unit_tests\.wine64, unit_tests\.i386)\), 0 failed"]),
    ("a pick's ARGS, to every suite it picks, a check beside them", ["docs_|e2e_tests", "--gtest_filter=Product.A",
                                                                    "two words"], "win32+=docs_links", None, 0,
     [r"^\[win32\] suite arguments: \[--gtest_filter=Product\.A\|two words\]$",
      r"^\[win64\] suite arguments: \[--gtest_filter=Product\.A\|two words\]$",
      r"^tests: 3 passed \(.*docs_links.*\), 0 failed"]),
    ("a pick of checks only, with ARGS", ["docs_", "--gtest_filter=Product.A"], "win32+=docs_links", None, 2,
     [r"ARGS go to the suites NAME picks \(such as e2e_tests\); docs_ picks only checks, which take none: docs_links$",
      r"!^cmake --build", r"!stand-in wine-prefix"]),
    ("a pick across presets, one of which ran no test", ["unit_tests"], "win32=none", None, 1,
     [r"exit status 1, though every step's own was 0: win32: CTest ran no test",
      r"^tests: 1 passed \(unit_tests\.wine64\), 0 failed"]),
    ("a pick across presets, failed in one junit.xml", ["e2e_tests"], "win64=failed", None, 1,
     [r"win64: e2e_tests\.wine64 failed in win64/junit\.xml",
      r"^tests: 1 passed \(e2e_tests\.i386\), 1 failed \(e2e_tests\.wine64\), 0 skipped$"]),
    ("a pick across presets, stopped by SIGTERM while the win32 suites hang", ["unit_tests"], "win32=hang",
     signal.SIGTERM, 143, [r"win32 tests.*stopped by signal TERM", r"total +\S+ +stopped by signal TERM, exit status 143$"]),
    # A listing prints no table, unless it is stopped; each suite's cases
    # come from its own --gtest_list_tests, once a preset, under a runner
    # that is picked.
    ("--list of a pick, with its suites' cases", ["--list", "e2e_tests"], "", None, 0,
     [r"^e2e_tests\.i386 +win32 +the shipped program", r"^e2e_tests\.wine64 +win64 +the shipped program",
      r"!^unit_tests", r"!^fuzz_cmdline",
      r"^The cases of e2e_tests in win32 \(--gtest_list_tests under i386\), for --gtest_filter:\n"
      r"  Product\.ShowsTheBox\n  Product\.EndsOnExit\n  Sweep/Param\.Covers/0\n",
      r"^The cases of e2e_tests in win64 \(--gtest_list_tests under wine64\), for --gtest_filter:\n  Product\.ShowsTheBox$",
      r"^cmake --build --preset win64 -j \d+ --target e2e_tests run_tests$", r"!prefix-wow64"]),
    ("--list of a pick, stopped by SIGTERM while a suite lists its cases", ["--list", "e2e_tests.wine64"], "list=hang",
     signal.SIGTERM, 143, [r"total +\S+ +stopped by signal TERM, exit status 143$"]),
]


# A lane still running when the run began to end (the stop step).
STOPPED_LANE = "plan setup win64\nstart setup 1\nend setup 2 0\nstart win64 2\nstart stop 5\nend stop 6 0\n"
PASSED = '<testsuite><testcase name="unit_tests.wine64" time="0.1" status="run"/></testsuite>\n'
# (what, the times file, STATUS and maybe SIGNAL, {preset: junit.xml},
# the status, what the table must say)
TABLE_ROWS = [
    ("a lane that never ended", "plan setup win64\nstart setup 1\nend setup 2 0\nstart win64 2\n", 0,
     {"win64": PASSED}, 1, r"exit status 1, though every step's own was 0: win64 tests never ended"),
    # A lane cut short ends where the run began to end, with no status of
    # its own: not the run's, which it would show as its failure.
    ("a lane that never ended, in a run that failed", STOPPED_LANE, 2, {"win64": PASSED}, 2,
     r"^  win64 tests +3\.0s +1 passed; never ended$(?s:.*)^  total +5\.0s +exit status 2$"),
    ("a lane that a signal stopped", STOPPED_LANE, "143 TERM", {"win64": PASSED}, 143,
     r"^  win64 tests +3\.0s +1 passed; stopped by signal TERM$(?s:.*)"
     r"^  total +5\.0s +stopped by signal TERM, exit status 143$"),
    ("a planned step that never ran", "plan setup win64 fuzz\nstart setup 1\nend setup 2 0\nstart win64 2\n"
     "end win64 3 0\n", 0, {"win64": PASSED}, 1, r"exit status 1, though .*: not run: fuzz$"),
    ("a preset whose CTest ran no test", "plan win64\nstart win64 2\nend win64 3 0\n", 0,
     {"win64": "<testsuite/>\n"}, 1, r"exit status 1, though .*: win64: CTest ran no test"),
    ("a runner whose suites were skipped (wine-run's 77)", "plan win32\nstart win32 2\nend win32 3 0\n", 0,
     {"win32": '<testsuite><testcase name="e2e_tests.wow64" time="0" status="notrun"/>'
               '<testcase name="e2e_tests.i386" time="1" status="run"/></testsuite>\n'}, 0,
     r"^    under wow64 +\S+ +skipped: e2e$(?s:.*)^tests: 1 passed, 0 failed, 1 skipped$"),
    ("a run that passed", "plan win64\nstart win64 2\nend win64 3 0\n", 0, {"win64": PASSED}, 0,
     r"total +1\.0s +exit status 0$"),
]


def check_table(source, work):
    """The failures of cost-table.py on TABLE_ROWS."""
    failures = []
    for index, (what, times, status, junits, expected, must_say) in enumerate(TABLE_ROWS):
        build = os.path.join(work, f"table-{index}", "build")
        for preset, text in junits.items():
            os.makedirs(os.path.join(build, preset))
            with open(os.path.join(build, preset, "junit.xml"), "w") as f:
                f.write(text)
        with open(os.path.join(build, "test-times.txt"), "w") as f:
            f.write(times)
        try:
            done = subprocess.run([sys.executable, os.path.join(source, "scripts", "cost-table.py"),
                                   os.path.join(build, "test-times.txt"), *str(status).split()],
                                  stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            failures.append(f"cost-table.py ({what}): still running after {LIMIT} s")
            continue
        if done.returncode != expected or not re.search(must_say, done.stdout, re.M):
            failures.append(f"cost-table.py ({what}, run status {status}): exited {done.returncode}, not "
                            f"{expected}, or printed nothing that matches /{must_say}/; it printed:\n{done.stdout}")
    return failures


def marked(mark):
    """'PID COMMAND' of each process, this one aside, whose environment
    holds MARK=mark."""
    found = []
    wanted = f"{MARK}={mark}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found.append(f"{entry} {command}")
        except OSError:
            continue
    return found


def kill_marked(mark):
    for line in marked(mark):
        try:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


def checkout(source, work, index, plan):
    """A scratch checkout of the test command, with the stand-ins, and the
    real scripts of the phase that the plan has go on."""
    top = os.path.join(work, f"row-{index}")
    for folder in ("scripts", "bin", "hung", "cache", "tmp"):
        os.makedirs(os.path.join(top, folder))
    real = [name for phase, names in REAL.items() if f"{phase}=hang" in plan.split() for name in names]
    for name in COPIED + real:
        shutil.copy2(os.path.join(source, "scripts", name), os.path.join(top, "scripts", name))
    # What --list reads of each test.
    os.makedirs(os.path.join(top, "docs"))
    shutil.copy2(os.path.join(source, "docs", "testing.md"), os.path.join(top, "docs", "testing.md"))
    for name, text in STAND_INS.items():
        if os.path.basename(name) in real:
            continue
        os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(top, name), 0o755)
    return top


def signalled(top):
    """What each stand-in child said: {pid: [name, how it started, the
    signal that ended it or None]}."""
    children = {}
    try:
        with open(os.path.join(top, "signals.txt")) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return children
    for line in lines:
        pid, what, name = re.match(r"(\d+) ([^:]+): (.*)", line).groups()
        if what.startswith("started"):
            children[pid] = [name, what, None]
        elif pid in children:
            children[pid][2] = what.removeprefix("got ")
    return children


def stop_seconds(top):
    """How long the run's own step of ending Wine and the displays took, as
    its times file says: 0 if it had none."""
    try:
        with open(os.path.join(top, "build", "test-times.txt")) as f:
            words = [line.split() for line in f]
    except FileNotFoundError:
        return 0.0
    start = [float(w[2]) for w in words if w[:2] == ["start", "stop"]]
    end = [float(w[2]) for w in words if w[:2] == ["end", "stop"]]
    return end[0] - start[0] if start and end else 0.0


def run_row(source, work, index, row):
    """The failures of one row, as sentences with what the command printed."""
    what, args, plan, stop, expected, must_say = row
    to_group = isinstance(stop, tuple)
    if to_group:
        stop = stop[0]
    top = checkout(source, work, index, plan)
    hung = os.path.join(top, "hung")
    env = {k: v for k, v in os.environ.items()
           if k not in ("KESTRELVANE_RUN_LOCK", "DISPLAY", "WINEPREFIX", "KESTRELVANE_SUITE_ARGUMENTS")}
    env.update({"PATH": os.path.join(top, "bin") + os.pathsep + env.get("PATH", ""), MARK: top,
                "STAND_IN_CTEST": plan, "STAND_IN_HUNG": hung,
                "STAND_IN_SIGNALS": os.path.join(top, "signals.txt"),
                # The private Wines' own cache, empty, as on a fresh machine.
                "KESTRELVANE_CACHE": os.path.join(top, "cache"),
                # A temporary folder of its own, which it must leave empty.
                "TMPDIR": os.path.join(top, "tmp"),
                # The scratch checkout makes no prefixes: it needs no room.
                "KESTRELVANE_DISK_NEED": "0"})
    began = time.monotonic()
    # Its output goes to a file, which what it leaves behind may hold open:
    # it has returned when the process has ended. It has a process group of
    # its own, as a terminal's job has, which a row may signal whole.
    log = os.path.join(top, "said.txt")
    with open(log, "w") as output:
        run = subprocess.Popen(["scripts/test.sh", *args], cwd=top, env=env, stdin=subprocess.DEVNULL,
                               stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    failures = []
    sent = None
    try:
        if stop is not None:
            # Sent once every phase the plan has go on has been reached: the
            # stand-ins mark it.
            phases = {mark for word in plan.split() if word.split("=")[1].startswith("hang")
                      for mark in MARKS.get(word.split("=")[0], [word.split("=")[0]])}
            limit = time.monotonic() + LIMIT
            while not phases <= set(os.listdir(hung)) and run.poll() is None and time.monotonic() < limit:
                time.sleep(0.05)
            if phases <= set(os.listdir(hung)):
                if to_group:
                    os.killpg(run.pid, stop)
                else:
                    run.send_signal(stop)
                sent = time.monotonic()
            else:
                unreached = ", ".join(sorted(phases - set(os.listdir(hung))))
                failures.append(f"ended before it reached {unreached}" if run.poll() is not None
                                else f"did not reach {unreached} within {LIMIT} s")
        late = ""
        if stop is None or sent is not None:
            try:
                run.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                late = f"\n(still running {LIMIT} s after it was started or signalled)"
        elif run.poll() is None:
            # A phase not reached: it is ended now, not waited for.
            late = "\n(ended by the check: it did not reach the phase)"
        ended = time.monotonic()
        left = marked(top)
        seconds = ended - began
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        kill_marked(top)
    with open(log, errors="replace") as f:
        said = f.read() + late
    where = f"scripts/test.sh {' '.join(args)} ({what}, ended after {seconds:.1f} s)"
    if run.returncode != expected:
        failures.append(f"exited {run.returncode}, not {expected}")
    table = re.findall(r"^  total .*exit status (\d+)", said, re.M)
    if args[:1] == ["--list"] and stop is None:
        if table:
            failures.append("a listing printed a cost table")
    elif table != [str(run.returncode)]:
        failures.append(f"the table's exit status line says {table or 'nothing'}, the command exited "
                        f"{run.returncode}")
    for pattern in must_say:
        if pattern.startswith("!"):
            found = re.search(pattern[1:], said, re.M)
            if found:
                failures.append(f"printed {found.group(0)!r}, which matches /{pattern[1:]}/")
        elif not re.search(pattern, said, re.M):
            failures.append(f"printed nothing that matches /{pattern}/")
    if left:
        failures.append("left running what it started: " + "; ".join(left))
    children = signalled(top)
    killed = [f"{name} ({pid})" for pid, (name, how, signal_name) in children.items()
              if signal_name is None and how == "started"]
    if killed:
        failures.append("ended without a signal it could see, so by KILL and not by TERM: " + ", ".join(killed))
    took = ""
    if sent is not None:
        # What the stop waits for by design: the grace before KILL of a child
        # that ignores TERM, and in its step of ending Wine and the displays,
        # the grace of Wine's leftovers, the prefixes' side by side. All
        # else is work, well within the margin.
        stopping = stop_seconds(top)
        grace = TERM_GRACE if any(how != "started" for _, how, _ in children.values()) else 0
        took = f"{ended - sent:.1f} s after the signal, {stopping:.1f} s of it ending Wine"
        if ended - sent - stopping > grace + STOP_MARGIN:
            failures.append(f"ended {ended - sent:.1f} s after the signal, {ended - sent - stopping:.1f} s of it "
                            f"outside its step of ending Wine and the displays: more than {grace + STOP_MARGIN} s")
        if stopping > PREFIX_GRACE + STOP_MARGIN:
            failures.append(f"its step of ending Wine and the displays took {stopping:.1f} s: more than "
                            f"{PREFIX_GRACE + STOP_MARGIN} s")
    if os.listdir(os.path.join(top, "tmp")):
        failures.append("left in its temporary folder: " + ", ".join(sorted(os.listdir(os.path.join(top, "tmp")))))
    finished = glob.glob(os.path.join(top, "cache", "*", ".ready")) + \
        glob.glob(os.path.join(top, "build", "*", "prefix-*", ".kestrelvane-ready"))
    if sent is not None and finished:
        failures.append("left what a signal cut short looking finished: " + ", ".join(finished))
    return [f"{where}: {failure}" for failure in failures] + ([f"it printed:\n{said}"] if failures else []), took


def main():
    source, work = sys.argv[1], sys.argv[2]
    # A run started where a signal is ignored (as a background job of a
    # shell is for SIGINT) could not be stopped by it: they are given back.
    for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
        if signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, signal.SIG_DFL)
    work = os.path.realpath(check_release.own_folder(work))
    # The rows run side by side, each in a checkout of its own.
    with concurrent.futures.ThreadPoolExecutor(len(ROWS)) as pool:
        results = list(pool.map(lambda item: run_row(source, work, *item), enumerate(ROWS)))
    failures = [line for result, _ in results for line in result] + check_table(source, work)
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(work, ignore_errors=True)
    rows = [row[0] + (f" (ended {took})" if took else "") for row, (_, took) in zip(ROWS, results)]
    print(f"scripts/test.sh: {len(ROWS)} rows: {'; '.join(rows)}: each ended with its status, "
          f"said it in its table, and left nothing it started running, and what a signal stopped ended on TERM "
          f"(or KILL where it ignored TERM); cost-table.py: "
          f"{'; '.join(row[0] for row in TABLE_ROWS)}: each with its status")


if __name__ == "__main__":
    main()
