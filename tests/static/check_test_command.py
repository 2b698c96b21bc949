#!/usr/bin/python3
"""Check that scripts/test.sh's exit status and cost table are what CTest
recorded, that a signal stops it and says so, and that nothing it started
outlives it.

    check_test_command.py SOURCE_DIR WORK_DIR

Copies the test command (test.sh, display.sh, lock.sh, cost-table.py,
wine-run) into scratch checkouts in WORK_DIR, one a row, where
scripts/setup.sh and scripts/wine-prefix.sh are stand-ins, and cmake,
ctest and wineserver on PATH too: the stand-in ctest of each preset
passes, writes a junit.xml with a failed test and exits 0, writes no
junit.xml, or hangs in a suite, as the row says; each leaves a Wine
program behind (a sleep named like an .exe, with the prefix as
WINEPREFIX, in a session of its own), and the stand-in wineserver ends
nothing. The displays are real Xvfbs. Each row must end with its exit
status, the table's "exit status" line must be that status and name what
the row planted (or the ARGS, one a line, that CTest's suites were
handed, the skips its log holds, or that another CTest wrote that log
over), and no process that the run started (each carries a mark in its
environment) may be left when it returns. A NAME picks as the stand-in
ctest's -R does: a row of a pick says what was built, which prefixes
were made, and which tests ran and were handed the ARGS; a --list row
prints no table, and a stand-in wine gives each suite's cases.

Then cost-table.py alone, on times and junit.xml files of runs that went
wrong where no exit status said so: a lane that never ended, a planned
step that never ran, a preset whose CTest ran no test. Each must make
the run's 0 a 1, and say why. A lane cut short by a failed run or a
signal ends where the run began to end, with no status of its own: the
run's stays the table's.
"""
import concurrent.futures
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

STAND_INS = {
    "scripts/setup.sh": "#!/bin/sh\nexit 0\n",
    "scripts/wine-prefix.sh": '#!/bin/sh\nmkdir -p "$1" && echo wine64 >"$1/.kestrelvane-runner"\n'
                              'echo "stand-in wine-prefix.sh: made $1"\n',
    # A server that has gone already: -k and -w find nothing to end.
    "bin/wineserver": "#!/bin/sh\nexit 0\n",
    # Configuring writes what each test needs built (fuzz: the whole
    # preset); a build says what it was asked to build.
    "bin/cmake": '''#!/bin/sh
[ "$1" != --build ] || echo "cmake $*"
while [ $# -gt 0 ]; do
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
''',
    # A suite's --gtest_list_tests, as GoogleTest prints it under Wine, or
    # with list=hang in STAND_IN_CTEST a suite that never says it.
    "bin/wine": '''#!/bin/sh
[ "$2" = --gtest_list_tests ] || exit 3
case " $STAND_IN_CTEST " in *" list=hang "*) touch "$STAND_IN_HUNG/list"; exec sleep 600 ;; esac
printf '%s\\r\\n' "Product." "  ShowsTheBox" "  EndsOnExit" "Sweep/Param." "  Covers/0  # GetParam() = 1"
''',
    # STAND_IN_CTEST: PRESET=pass|failed|skip|written-over|no-junit|hang|none
    # (a junit.xml of no test), for each preset, and PRESET+=CHECK for a
    # check it knows too. -R picks the tests as an extended regular
    # expression, a stand-in for CMake's.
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
    WINEPREFIX=$prefix setsid bash -c 'exec -a "C:\\windows\\leftover.exe" sleep 600' </dev/null >/dev/null 2>&1 &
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
    hang)
        # A suite that hangs, under Wine.
        if [ -n "$prefix" ]; then WINEPREFIX=$prefix sleep 600 & else sleep 600 & fi
        touch "$STAND_IN_HUNG/$preset"
        wait ;;
esac
exit 0
''',
}

# (what, ARGS of scripts/test.sh, STAND_IN_CTEST, the signal sent once a
# suite hangs, the exit status, what the output must hold, or with a
# leading ! must not)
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


def checkout(source, work, index):
    """A scratch checkout of the test command, with the stand-ins."""
    top = os.path.join(work, f"row-{index}")
    os.makedirs(os.path.join(top, "scripts"))
    os.makedirs(os.path.join(top, "bin"))
    os.makedirs(os.path.join(top, "hung"))
    for name in COPIED:
        shutil.copy2(os.path.join(source, "scripts", name), os.path.join(top, "scripts", name))
    # What --list reads of each test.
    os.makedirs(os.path.join(top, "docs"))
    shutil.copy2(os.path.join(source, "docs", "testing.md"), os.path.join(top, "docs", "testing.md"))
    for name, text in STAND_INS.items():
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(top, name), 0o755)
    return top


def run_row(source, work, index, row):
    """The failures of one row, as sentences with what the command printed."""
    what, args, plan, stop, expected, must_say = row
    top = checkout(source, work, index)
    hung = os.path.join(top, "hung")
    env = {k: v for k, v in os.environ.items()
           if k not in ("KESTRELVANE_RUN_LOCK", "DISPLAY", "WINEPREFIX", "KESTRELVANE_SUITE_ARGUMENTS")}
    env.update({"PATH": os.path.join(top, "bin") + os.pathsep + env.get("PATH", ""), MARK: top,
                "STAND_IN_CTEST": plan, "STAND_IN_HUNG": hung,
                # The scratch checkout makes no prefixes: it needs no room.
                "KESTRELVANE_DISK_NEED": "0"})
    began = time.monotonic()
    # Its output goes to a file, which what it leaves behind may hold open:
    # it has returned when the process has ended.
    log = os.path.join(top, "said.txt")
    with open(log, "w") as output:
        run = subprocess.Popen(["scripts/test.sh", *args], cwd=top, env=env, stdin=subprocess.DEVNULL,
                               stdout=output, stderr=subprocess.STDOUT)
    failures = []
    try:
        if stop is not None:
            # Sent once a suite hangs: the stand-in marks it.
            limit = time.monotonic() + LIMIT
            while not os.listdir(hung) and run.poll() is None and time.monotonic() < limit:
                time.sleep(0.05)
            if os.listdir(hung):
                run.send_signal(stop)
            else:
                failures.append(f"no suite hung within {LIMIT} s")
        try:
            run.wait(timeout=LIMIT)
            late = ""
        except subprocess.TimeoutExpired:
            late = f"\n(still running {LIMIT} s after it was started or signalled)"
        left = marked(top)
        seconds = time.monotonic() - began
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
    return [f"{where}: {failure}" for failure in failures] + ([f"it printed:\n{said}"] if failures else [])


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
    failures = [line for result in results for line in result] + check_table(source, work)
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(work, ignore_errors=True)
    print(f"scripts/test.sh: {len(ROWS)} rows: {'; '.join(row[0] for row in ROWS)}: each ended with its status, "
          f"said it in its table, and left nothing it started running; cost-table.py: "
          f"{'; '.join(row[0] for row in TABLE_ROWS)}: each with its status")


if __name__ == "__main__":
    main()
