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
environment) may be left when it returns.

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

COPIED = ["test.sh", "display.sh", "lock.sh", "cost-table.py", "wine-run"]
# The mark in the environment of all that a row's run starts.
MARK = "TEST_COMMAND_CHECK"
# How long a run may go without ending, or a hang without being reached.
LIMIT = 60

STAND_INS = {
    "scripts/setup.sh": "#!/bin/sh\nexit 0\n",
    "scripts/wine-prefix.sh": '#!/bin/sh\nmkdir -p "$1" && echo wine64 >"$1/.kestrelvane-runner"\n',
    # A server that has gone already: -k and -w find nothing to end.
    "bin/wineserver": "#!/bin/sh\nexit 0\n",
    "bin/cmake": '''#!/bin/sh
while [ $# -gt 0 ]; do
    [ "$1" != --preset ] || mkdir -p "build/$2"
    shift
done
''',
    # STAND_IN_CTEST: PRESET=pass|failed|skip|written-over|no-junit|hang, for
    # each preset.
    "bin/ctest": r'''#!/bin/bash
preset="" previous=""
for word in "$@"; do
    [ "$previous" != --preset ] || preset=$word
    previous=$word
done
case " $* " in
    *" --show-only=json-v1 "*)
        if [ "$preset" = win64 ]; then
            echo '{"tests": [{"name": "e2e_tests.wine64", "properties": [{"name": "RESOURCE_LOCK", "value": ["prefix-wine64"]}]}]}'
        else
            echo '{"tests": []}'
        fi
        exit 0 ;;
esac
how=pass
for word in $STAND_IN_CTEST; do
    [ "${word%%=*}" != "$preset" ] || how=${word#*=}
done
case "$preset" in
    win32) runner=i386 tests="unit_tests e2e_tests" ;;
    win64) runner=wine64 tests="unit_tests e2e_tests" ;;
    *) runner="" tests=fuzz_cmdline ;;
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
    for test in $tests; do
        name=$test${runner:+.$runner}
        status=run
        [ "$how:$test" != failed:e2e_tests ] || status=fail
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
        for test in $tests; do echo "1/2 Testing: $test${runner:+.$runner}"; done
    fi
    [ "$how" != skip ] || echo "skipped: Product.NeedsTheScreen: the screen cannot be read here"
} >"build/$preset/Testing/Temporary/LastTest.log"
case "$how" in
    pass | failed | skip | written-over) mv "build/$preset/junit.partial" "build/$preset/junit.xml" ;;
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
# suite hangs, the exit status, what the output must hold)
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
    if table != [str(run.returncode)]:
        failures.append(f"the table's exit status line says {table or 'nothing'}, the command exited "
                        f"{run.returncode}")
    for pattern in must_say:
        if not re.search(pattern, said, re.M):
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
