#!/usr/bin/python3
"""Check of the machinery that decides whether a suite passed.

    check_runner.py --wine-run WINE_RUN --prefix PREFIX --machinery DIR
                    --quiet SECONDS --ctest CTEST --build BUILD_DIR

DIR holds a run-tests.exe whose only suite is fixture_suite.exe, with a
quiet limit of SECONDS. Each row of RUNS runs it as CTest runs the real
suites: through WINE_RUN in PREFIX, with KESTRELVANE_SAY_END=1 and a silence
limit, the fixture told what its tests do. It fails unless run-tests says
the verdict, exit code, skip lines and ran tests of the row, the fixture got
exactly the arguments sent (after "--" and in KESTRELVANE_SUITE_ARGUMENTS),
a silent hang is ended and named no sooner than its limit times the
slowdown, and a suite that moves on is never ended.

Then WINE_RUN's own silence guard: the fixture alone, talking with pauses
shorter than KESTRELVANE_SILENCE_LIMIT that add up past it, runs to its
end; a run-tests.exe that goes silent (its suite hangs, its own guard far
off) is ended after it, said so, and nothing of it still runs in PREFIX.
Last, what CTest was told in BUILD_DIR (and in the other builds beside
it): each suite's silence limit is longer than its run-tests.exe's guard,
so that run-tests names a hang first.

Each of these checks also meets wrong answers, which it must name: a
fixture that starts a test once more than asked, what came back from a
row changed as a broken machinery would have it (WRONG_OUTPUTS), CTest
settings too short for a slowdown, and processes of another prefix beside
those it must find.

Every failure shows what came back.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# How much longer wine-run's silence limit is, in the rows, than the
# run-tests guard it backs: run-tests looks once a second and then ends
# the suite and prints its verdict.
MARGIN = 15
# The least CTest may leave between the two for the real suites.
NAMING_TIME = 10
# A row whose wine-run has not ended this long after its silence limit has
# hung past both guards.
HANG_GUARD = 30

SUITE = "fixture_suite"

# What the fixture is told to do (fixture_suite.cpp), what is sent to it,
# and what run-tests must say. "verdict" is a pattern for the text after
# "run-tests: fixture_suite "; "skipped" the summary's skip lines, which
# are "run-tests: no test was skipped" where there are none; "started" how often each test must start; "hang"
# the test a silent hang must be named in; "settings" more of the fixture's
# environment; "caught" the failures, and the only ones, that the check must
# name in a row whose fixture misbehaves.
RUNS = [
    {"row": "a passing test", "fixture": "Passes", "verdict": r"passed in ", "started": {"Passes": 1}},
    {"row": "a failing test, and a skip beside it", "fixture": "Passes,Fails,Skips",
     "verdict": r"failed after [0-9.]+ s: ended with exit code 1$",
     "skipped": ["run-tests: 1 test was skipped:", "  fixture_suite: Fixture.Skips: the fixture was told to skip"],
     "started": {"Passes": 1, "Fails": 1, "Skips": 1}},
    {"row": "two skips", "fixture": "Skips,Passes,Skips", "verdict": r"passed in ",
     "skipped": ["run-tests: 2 tests were skipped:", "  fixture_suite: Fixture.Skips: the fixture was told to skip",
                 "  fixture_suite: Fixture.Skips2: the fixture was told to skip"]},
    {"row": "a suite with no test", "fixture": "",
     "verdict": r"failed after [0-9.]+ s: ran no test \(does a --gtest_filter match none of its tests\?\)$"},
    {"row": "a filter that matches no test", "fixture": "Passes", "args": ["--gtest_filter=Nothing.Here"],
     "verdict": r"failed after [0-9.]+ s: ran no test ", "started": {"Passes": 0}},
    {"row": "a suite asked only to list its tests", "fixture": "Passes", "args": ["--gtest_list_tests"],
     "verdict": r"passed in ", "started": {"Passes": 0}},
    {"row": "a filter and a repeat after --", "fixture": "Passes,Fails",
     "args": ["--gtest_filter=Fixture.*-Fixture.Fails", "--gtest_repeat=3", "two words", 'a "quoted" word',
              "C:\\folder\\", ""],
     "verdict": r"passed in ", "started": {"Passes": 3, "Fails": 0}},
    {"row": "a filter and a repeat in KESTRELVANE_SUITE_ARGUMENTS", "fixture": "Passes,Fails",
     "suite_arguments": ["--gtest_filter=Fixture.*-Fixture.Fails", "--gtest_repeat=2", "two words",
                         'a "quoted" word', "C:\\folder\\"],
     "verdict": r"passed in ", "started": {"Passes": 2, "Fails": 0}},
    {"row": "arguments after -- and in KESTRELVANE_SUITE_ARGUMENTS", "fixture": "Passes,Fails",
     "args": ["--gtest_repeat=2"], "suite_arguments": ["--gtest_filter=Fixture.Passes"],
     "verdict": r"passed in ", "started": {"Passes": 2, "Fails": 0}},
    # Started more often than asked, as a runner that started a suite again
    # would: the check must name it.
    {"row": "a test started once more than asked", "fixture": "Passes",
     "settings": {"KESTRELVANE_FIXTURE_EXTRA_RUNS": "1"}, "args": ["--gtest_repeat=2"], "verdict": r"passed in ",
     "started": {"Passes": 2}, "caught": ["Fixture.Passes started 3 times, not 2"]},
    {"row": "a crash", "fixture": "Passes,Crashes,Passes", "started": {"Crashes": 1, "Passes2": 0},
     "verdict": r"failed after [0-9.]+ s: ended with exit code 0xC0000005: the program crashed \(access violation\)$"},
    {"row": "a silent hang", "fixture": "Passes,HangsSilent,Passes", "hang": "HangsSilent",
     "started": {"Passes2": 0}},
    {"row": "a silent hang at slowdown 2", "fixture": "HangsSilent", "slowdown": 2, "hang": "HangsSilent"},
    {"row": "a test that says how far it has come, past the quiet limit", "fixture": "KeepsReporting",
     "pause_of_limit": 0.2, "steps_of_limit": 1.6, "verdict": r"passed in ", "said": "step {steps} of {steps}"},
    {"row": "tests that end within the quiet limit, past it in all", "fixture": "SlowButMoving,SlowButMoving,"
     "SlowButMoving", "pause_of_limit": 0.6, "verdict": r"passed in ", "started": {"SlowButMoving3": 1}},
    {"row": "a test quiet for longer than the limit, within it times slowdown 2", "fixture": "SlowButMoving",
     "slowdown": 2, "pause_of_limit": 1.3, "verdict": r"passed in "},
]


def fixture_environment(fixture, pause=None, steps=None, **more):
    """This environment, without the machinery's settings, and the fixture
    told what to do."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("KESTRELVANE_FIXTURE") and name not in (
                       "KESTRELVANE_SUITE_ARGUMENTS", "KESTRELVANE_SILENCE_LIMIT", "KESTRELVANE_SAY_END")}
    environment["KESTRELVANE_FIXTURE"] = fixture
    if pause is not None:
        environment["KESTRELVANE_FIXTURE_PAUSE"] = str(pause)
    if steps is not None:
        environment["KESTRELVANE_FIXTURE_STEPS"] = str(steps)
    environment.update(more)
    return environment


def run(command, environment, limit):
    """Output (both streams), exit code and seconds taken; the code is None
    when the command was still running after limit seconds."""
    started = time.monotonic()
    try:
        done = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=limit)
        output, code = done.stdout, done.returncode
    except subprocess.TimeoutExpired as expired:
        output, code = expired.stdout or b"", None
    # run-tests copies its suite's "\r\n" through a text-mode stream.
    text = output.decode(errors="replace").replace("\r\r\n", "\n").replace("\r\n", "\n")
    return text, code, time.monotonic() - started


def shown(output):
    return "".join("    | " + line + "\n" for line in output.splitlines()) or "    (no output)\n"


def row_timing(options, case):
    """A row's quiet limit times its slowdown, and the fixture's pause and
    steps, which are in parts of the quiet limit at slowdown 1."""
    limit = options.quiet * case.get("slowdown", 1)
    pause = steps = None
    if "pause_of_limit" in case:
        pause = int(case["pause_of_limit"] * options.quiet * 1000)
    if "steps_of_limit" in case:
        steps = int(case["steps_of_limit"] * options.quiet * 1000 / pause) + 1
    return limit, pause, steps


def check_run(options, case):
    """The failures of one row of RUNS, what it said and took, and what came
    back (its output, exit code and seconds)."""
    limit, pause, steps = row_timing(options, case)
    args = case.get("args", [])
    suite_arguments = case.get("suite_arguments", [])
    more = {"KESTRELVANE_SAY_END": "1", "KESTRELVANE_SILENCE_LIMIT": str(limit + MARGIN)}
    more.update(case.get("settings", {}))
    if suite_arguments:
        more["KESTRELVANE_SUITE_ARGUMENTS"] = "".join(argument + "\n" for argument in suite_arguments)
    command = [options.wine_run, options.prefix, os.path.join(options.machinery, "run-tests.exe"),
               "--slowdown", str(case.get("slowdown", 1)), SUITE] + (["--"] + args if args else [])
    output, code, seconds = run(command, fixture_environment(case["fixture"], pause, steps, **more),
                                limit + MARGIN + HANG_GUARD)
    back = {"output": output, "code": code, "seconds": seconds}
    failures = judge_run(options, case, back)
    # A row whose fixture misbehaves on purpose: the check must name just that.
    caught = case.get("caught", [])
    failures = ([failure for failure in failures if failure not in caught] +
                ['the check passed what it must name: "%s"' % wrong for wrong in caught if wrong not in failures])
    return failures, output, seconds, back


def judge_run(options, case, back):
    """What is wrong in what came back from a row of RUNS."""
    limit, _, steps = row_timing(options, case)
    args = case.get("args", [])
    suite_arguments = case.get("suite_arguments", [])
    code = back["code"]
    lines = back["output"].splitlines()
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    if code is None:
        return ["still running %.0f s after it started, past every guard" % back["seconds"]]
    announced = "run-tests: %s, ended if it makes no progress for %d s" % (SUITE, limit)
    expect(announced in lines, 'no line "%s"' % announced)
    verdicts = [line[len("run-tests: " + SUITE + " "):] for line in lines
                if line.startswith("run-tests: %s " % SUITE) and not line.startswith(announced)]
    verdict = verdicts[0] if len(verdicts) == 1 else ""
    expect(len(verdicts) == 1, "not one verdict line for the suite, but %d" % len(verdicts))
    if "hang" in case:
        test = "Fixture." + case["hang"]
        pattern = r"failed after ([0-9.]+) s: made no progress for %d s in %s, which began [0-9]+ s before" % (
            limit, re.escape(test))
        found = re.match(pattern, verdict)
        expect(found, 'the verdict "%s", not "made no progress for %d s in %s"' % (verdict, limit, test))
        if found:
            # Never before its limit; and by run-tests, before wine-run's.
            expect(float(found.group(1)) >= limit, "ended after %s s, before its limit of %d s" % (
                found.group(1), limit))
            expect(float(found.group(1)) <= limit + MARGIN, "ended only after %s s, though its limit is %d s" % (
                found.group(1), limit))
        passed = False
    else:
        expect(re.match(case["verdict"], verdict), 'the verdict "%s", which does not match "%s"' % (
            verdict, case["verdict"]))
        passed = case["verdict"].startswith("passed")
    total = "run-tests: %d of 1 suites passed in " % passed
    expect(any(line.startswith(total) for line in lines), 'no line "%s..."' % total)
    expect(code == (0 if passed else 1), "exit code %s, not %d" % (code, 0 if passed else 1))
    end = "wine-run: run-tests.exe ended with exit code %d after " % (0 if passed else 1)
    expect(any(line.startswith(end) for line in lines), 'no line "%s..."' % end)
    want = case.get("skipped") or ["run-tests: no test was skipped"]
    at = [i for i, line in enumerate(lines)
          if re.match(r"run-tests: (no test was|[0-9]+ tests? (was|were)) skipped", line)]
    got = lines[at[0]:at[0] + 1] if at else []
    for line in lines[at[0] + 1:] if at else []:
        if not line.startswith("  "):
            break
        got.append(line)
    expect(got == want, "the summary's skip lines are %s, not %s" % (got, want))
    for test, times in case.get("started", {}).items():
        count = lines.count("progress: Fixture.%s started" % test)
        expect(count == times, "Fixture.%s started %d times, not %d" % (test, count, times))
    got = [line[len("fixture: argument: "):] for line in lines if line.startswith("fixture: argument: ")]
    expect(got == args + suite_arguments, "the fixture was given %s, not %s" % (got, args + suite_arguments))
    if "said" in case:
        word = "progress: Fixture.%s: %s" % (case["fixture"], case["said"].format(steps=steps))
        expect(word in lines, 'no line "%s"' % word)
    expect(not any("said nothing" in line for line in lines), "wine-run ended it, not run-tests")
    return failures


def windows_programs(prefix):
    """'name (pid)' of each Windows program running in PREFIX, as
    scripts/display.sh's end_leftovers finds them."""
    found = []
    marker = ("WINEPREFIX=" + prefix).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                words = cmdline.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        names = [re.split(r"[\\/]", word)[-1] for word in words if word.lower().endswith(".exe")]
        if names:
            found.append("%s (%s)" % (names[0], pid))
    return found


def left_behind(prefix, names, wait=10):
    """Those of names still running in PREFIX once they have had wait
    seconds to go."""
    deadline = time.monotonic() + wait
    while True:
        left = [program for program in windows_programs(prefix)
                if program.split(" ")[0].lower() in names]
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


def silence_timing(options):
    """The pause and steps of the fixture that talks under wine-run's guard:
    pauses of three fifths of its limit, each several of the guard's looks
    (one a second), adding up to one and a half times the limit and more,
    so that a quiet count that is never reset ends it."""
    pause = options.quiet * 600
    return pause, int(1.5 * options.quiet * 1000 / pause) + 1


def silence_said(options, program):
    return "wine-run: %s said nothing for %d s under wine64; ended, with everything that ran in %s" % (
        program, options.quiet, os.path.realpath(options.prefix))


def check_silence(options, talks):
    """wine-run's silence guard: on the fixture alone, which talks with
    pauses under the limit that add up past it; on a run-tests.exe that goes
    silent."""
    limit = options.quiet
    if talks:
        pause, steps = silence_timing(options)
        program = [os.path.join(options.machinery, SUITE + ".exe")]
        environment = fixture_environment("KeepsReporting", pause, steps, KESTRELVANE_SILENCE_LIMIT=str(limit))
    else:
        # A run-tests.exe that has stopped, as a stopped Wine would leave
        # it: its suite hangs, and its own guard is far off.
        program = [os.path.join(options.machinery, "run-tests.exe"), "--slowdown", "100", SUITE]
        environment = fixture_environment("HangsSilent", KESTRELVANE_SILENCE_LIMIT=str(limit))
    output, code, seconds = run([options.wine_run, options.prefix] + program, environment, limit + HANG_GUARD)
    back = {"output": output, "code": code, "seconds": seconds, "left": []}
    if not talks:
        back["left"] = left_behind(os.path.realpath(options.prefix), ["run-tests.exe", SUITE + ".exe"])
    return judge_silence(options, talks, back), output, seconds, back


def judge_silence(options, talks, back):
    """What is wrong in what came back from wine-run's silence guard."""
    limit, code, lines = options.quiet, back["code"], back["output"].splitlines()
    failures = []
    said = silence_said(options, SUITE + ".exe" if talks else "run-tests.exe")
    if code is None:
        failures.append("still running %.0f s after it started" % back["seconds"])
    if talks:
        steps = silence_timing(options)[1]
        last = "progress: Fixture.KeepsReporting: step %d of %d" % (steps, steps)
        if code != 0 or last not in lines or said in lines:
            failures.append('exit code %s, %s "%s"%s' % (code, "with" if last in lines else "without", last,
                                                        ", and wine-run ended it" if said in lines else ""))
    else:
        if said not in lines or code in (0, None):
            failures.append('exit code %s, without "%s"' % (code, said))
        if back["seconds"] < limit:
            failures.append("ended after %.1f s, before its limit of %d s" % (back["seconds"], limit))
        if back["left"]:
            failures.append("still running in the prefix: " + ", ".join(back["left"]))
    return failures


def check_finds_leftovers(options):
    """windows_programs, on Linux processes that carry a prefix of their
    own as WINEPREFIX and a program's name: those of the prefix are found,
    one of another prefix beside it is not."""
    prefix = os.path.join(tempfile.gettempdir(), "kestrelvane-leftovers-%d" % os.getpid())
    started = [subprocess.Popen([name, "60"], executable=shutil.which("sleep"), env={"WINEPREFIX": where})
               for name, where in (("run-tests.exe", prefix), ("C:\\machinery\\" + SUITE + ".exe", prefix),
                                   (SUITE + ".exe", prefix + "-other"))]
    try:
        found = sorted(left_behind(prefix, ["run-tests.exe", SUITE + ".exe"], wait=0))
    finally:
        for process in started:
            process.kill()
            process.wait()
    want = sorted("%s (%d)" % (name, process.pid) for name, process in zip(
        ["run-tests.exe", SUITE + ".exe"], started))
    failures = [] if found == want else ["found %s, not %s" % (found, want)]
    return failures, "", 0


def suites_in(header, shown):
    """(test, quiet limit, slowdown, silence limit or None) of each suite
    that runs through wine-run, from a build's suites.h and what CTest
    printed with --show-only=json-v1."""
    quiet = {name: int(seconds) for name, seconds in re.findall(r'\{L"(\w+)", ([0-9]+)\}', header)}
    for test in json.loads(shown)["tests"]:
        command = test.get("command", [])
        if not (command and command[0].endswith("wine-run") and any(w.endswith("run-tests.exe") for w in command)):
            continue
        slowdown = int(command[command.index("--slowdown") + 1]) if "--slowdown" in command else 1
        silence = None
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for setting in prop["value"]:
                    if setting.startswith("KESTRELVANE_SILENCE_LIMIT="):
                        silence = int(setting.split("=", 1)[1])
        yield test["name"], quiet.get(command[-1]), slowdown, silence


def suites_under_ctest(options, build):
    """suites_in BUILD."""
    with open(os.path.join(build, "generated", "suites.h")) as header:
        quiet = header.read()
    # CTest, even when it only lists, writes its Testing/Temporary/LastTest.log
    # anew, and the build's own CTest may be running its tests beside this
    # one and writing there: it lists a copy of the build's test files.
    with tempfile.TemporaryDirectory() as copy:
        for folder, _, files in os.walk(build):
            if "CTestTestfile.cmake" in files:
                into = os.path.join(copy, os.path.relpath(folder, build))
                os.makedirs(into, exist_ok=True)
                shutil.copy2(os.path.join(folder, "CTestTestfile.cmake"), into)
        shown = subprocess.run([options.ctest, "--show-only=json-v1"], cwd=copy, stdout=subprocess.PIPE,
                               text=True, check=True, timeout=120).stdout
    return list(suites_in(quiet, shown))


def judge_ctest(suites, builds):
    """What is wrong in (build, test, quiet limit, slowdown, silence limit)
    of the suites found in builds: each silence limit leaves run-tests.exe
    the time to name a hang."""
    failures = []
    for build, test, quiet, slowdown, silence in suites:
        if quiet is None or silence is None or silence < quiet * slowdown + NAMING_TIME:
            failures.append("%s in %s: wine-run's silence limit %s s leaves less than %d s after run-tests' "
                            "guard of %s s x %d" % (test, build, silence, NAMING_TIME, quiet, slowdown))
    if not suites:
        failures.append("no suite runs through wine-run in " + ", ".join(builds))
    return failures


def check_ctest(options):
    """Each suite's silence limit under CTest leaves its run-tests.exe the
    time to name a hang, in this build and the configured ones beside it."""
    builds = [options.build]
    parent = os.path.dirname(os.path.realpath(options.build))
    for name in sorted(os.listdir(parent)):
        other = os.path.join(parent, name)
        if (other != os.path.realpath(options.build) and os.path.exists(os.path.join(other, "CTestTestfile.cmake"))
                and os.path.exists(os.path.join(other, "generated", "suites.h"))):
            builds.append(other)
    suites = [(build,) + suite for build in builds for suite in suites_under_ctest(options, build)]
    seen = "".join("%s: quiet %s s x %d, silence %s s\n" % suite[1:] for suite in suites)
    return judge_ctest(suites, builds), seen, 0, builds


# What CTest prints for a suite under an emulating runner, as the builds'
# own lines give it, with a silence limit that is too short for its
# slowdown: 75 s leaves 15 s after 60 s, but not after 60 s x 3.
SLOW_SUITE_HEADER = '{L"e2e_tests", 60},'
SLOW_SUITE_SHOWN = json.dumps({"tests": [{
    "name": "e2e_tests.i386",
    "command": ["/checkout/scripts/wine-run", "/checkout/build/win32/prefix-i386",
                "/checkout/build/win32/artifact/run-tests.exe", "--slowdown", "3", "--logs",
                "Z:/checkout/build/win32/logs-i386", "e2e_tests"],
    "properties": [{"name": "COST", "value": 100.0},
                   {"name": "ENVIRONMENT", "value": ["KESTRELVANE_SAY_END=1", "KESTRELVANE_SILENCE_LIMIT=75"]}],
}]})


def lines_changed(pattern, into=None, count=0, before=None):
    """A change of what came back: each output line matching pattern (the
    first count, if given) replaced by into (a re.sub template; None drops
    it), or with before put before it: a template of the line itself,
    {line}, and of wine-run's word that it ended a silent run-tests.exe,
    {said}, or fixture, {said_fixture}."""
    def change(back, options):
        changed, done = [], 0
        for line in back["output"].splitlines():
            if re.search(pattern, line) and (not count or done < count):
                done += 1
                if before is not None:
                    changed += [before.format(line=line, said=silence_said(options, "run-tests.exe"),
                                              said_fixture=silence_said(options, SUITE + ".exe")), line]
                elif into is not None:
                    changed.append(re.sub(pattern, into, line))
                continue
            changed.append(line)
        return dict(back, output="".join(line + "\n" for line in changed))
    return change


def set_back(**values):
    return lambda back, options: dict(back, **values)


# Each check above, on what came back from a row changed as a broken
# machinery would have it: (what is wrong, the row, the change, the words
# the check must say). A check that cannot fail passes one of these.
WRONG_OUTPUTS = [
    ("a run that never ended", "a passing test", set_back(code=None), "past every guard"),
    ("a limit announced without the slowdown", "a silent hang at slowdown 2",
     lines_changed(r"no progress for 10 s$", "no progress for 5 s"),
     'no line "run-tests: fixture_suite, ended if it makes no progress for 10 s"'),
    ("two verdicts", "a passing test", lines_changed(r"^run-tests: fixture_suite passed in ", before="{line}"),
     "not one verdict line for the suite, but 2"),
    ("a hang named in another test", "a silent hang",
     lines_changed(r"in Fixture\.HangsSilent,", "in Fixture.Passes,"),
     'not "made no progress for 5 s in Fixture.HangsSilent"'),
    ("a hang ended before its limit", "a silent hang", lines_changed(r"failed after [0-9.]+ s", "failed after 4.0 s"),
     "ended after 4.0 s, before its limit of 5 s"),
    ("a hang ended only after wine-run's limit", "a silent hang at slowdown 2",
     lines_changed(r"failed after [0-9.]+ s", "failed after 26.0 s"), "ended only after 26.0 s"),
    ("a suite that ran no test, passed", "a filter that matches no test",
     lines_changed(r"fixture_suite failed after ([0-9.]+) s: ran no test.*", r"fixture_suite passed in \1 s"),
     'which does not match "failed after'),
    ("a summary that counts no pass", "a passing test", lines_changed(r"^run-tests: 1 of 1 ", "run-tests: 0 of 1 "),
     'no line "run-tests: 1 of 1 suites passed in ..."'),
    ("a failure with exit code 0", "a failing test, and a skip beside it", set_back(code=0), "exit code 0, not 1"),
    ("no word from wine-run of how it ended", "a passing test", lines_changed(r"^wine-run: run-tests\.exe ended "),
     'no line "wine-run: run-tests.exe ended with exit code 0 after ..."'),
    ("a skip left out of the summary", "two skips", lines_changed(r"^  fixture_suite: Fixture\.Skips2: "),
     "the summary's skip lines are ['run-tests: 2 tests were skipped:', '  fixture_suite: Fixture.Skips: "),
    ("no skip line at all", "a passing test", lines_changed(r"^run-tests: no test was skipped$"),
     "the summary's skip lines are [], not"),
    ("a test started once more", "a crash", lines_changed(r"^progress: Fixture\.Crashes started$", before="{line}"),
     "Fixture.Crashes started 2 times, not 1"),
    ("a test started once less", "a filter and a repeat after --",
     lines_changed(r"^progress: Fixture\.Passes started$", count=1), "Fixture.Passes started 2 times, not 3"),
    ("an argument's quotes lost", "a filter and a repeat after --",
     lines_changed(r'^fixture: argument: a "quoted" word$', "fixture: argument: a quoted word"),
     "the fixture was given"),
    ("an empty argument lost", "a filter and a repeat after --", lines_changed(r"^fixture: argument: $"),
     "the fixture was given"),
    ("a long test's last word lost", "a test that says how far it has come, past the quiet limit",
     lines_changed(r"^progress: Fixture\.KeepsReporting: step ([0-9]+) of \1$"),
     'no line "progress: Fixture.KeepsReporting: step'),
    ("a hang that wine-run ended", "a silent hang",
     lines_changed(r"^run-tests: fixture_suite failed", before="{said}"), "wine-run ended it, not run-tests"),
    ("a talking program that failed", "wine-run: a program that talks with pauses", set_back(code=137),
     "exit code 137, with"),
    ("a talking program cut short", "wine-run: a program that talks with pauses",
     lines_changed(r"^progress: Fixture\.KeepsReporting: step ([0-9]+) of \1$"), "exit code 0, without"),
    ("a talking program that wine-run ended", "wine-run: a program that talks with pauses",
     lines_changed(r"^progress: Fixture\.KeepsReporting ended$", before="{said_fixture}"), ", and wine-run ended it"),
    ("a silent program not ended by wine-run", "wine-run: a program that goes silent",
     lines_changed(r"^wine-run: run-tests\.exe said nothing "), "without \"wine-run: run-tests.exe said nothing"),
    ("a silent program ended with 0", "wine-run: a program that goes silent", set_back(code=0), "exit code 0,"),
    ("a silent program ended before the limit", "wine-run: a program that goes silent", set_back(seconds=3.0),
     "ended after 3.0 s, before its limit of 5 s"),
    ("a silent program left running", "wine-run: a program that goes silent",
     set_back(left=["run-tests.exe (4242)"]), "still running in the prefix: run-tests.exe (4242)"),
    ("a silent program never ended", "wine-run: a program that goes silent", set_back(code=None),
     "still running"),
    ("a row's program left running", "nothing of the runs left behind", set_back(left=["fixture_suite.exe (4242)"]),
     "still running: fixture_suite.exe (4242)"),
]


def check_wrong_outputs(options, judges, came_back):
    """Each of WRONG_OUTPUTS, and CTest's settings that leave run-tests.exe
    too little time, as its check must name them."""
    results = {}
    for wrong, row, change, words in WRONG_OUTPUTS:
        changed = change(came_back[row], options)
        failures = judges[row](changed)
        results["the check names %s (%s)" % (wrong, row)] = (
            [] if any(words in failure for failure in failures) else
            ['not "%s", but %s' % (words, failures or "nothing")], changed["output"], 0)
    canned = [
        ("a silence limit too short", [("build", "e2e_tests.wine64", 90, 1, 95)], "e2e_tests.wine64 in build: "),
        ("a silence limit too short for the slowdown",
         [("build",) + suite for suite in suites_in(SLOW_SUITE_HEADER, SLOW_SUITE_SHOWN)],
         "e2e_tests.i386 in build: wine-run's silence limit 75 s leaves less than 10 s after run-tests' guard "
         "of 60 s x 3"),
        ("a suite with no silence limit", [("build", "e2e_tests.wine64", 90, 1, None)], "silence limit None s"),
        ("a suite with no quiet limit", [("build", "e2e_tests.wine64", None, 1, 150)], "guard of None s"),
        ("builds where no suite runs through wine-run", [], "no suite runs through wine-run in build"),
    ]
    for wrong, suites, words in canned:
        failures = judge_ctest(suites, ["build"])
        results["the check names %s (CTest's settings)" % wrong] = (
            [] if any(words in failure for failure in failures) else
            ['not "%s", but %s' % (words, failures or "nothing")], "".join("%s\n" % (suite,) for suite in suites), 0)
    return results


def main():
    parser = argparse.ArgumentParser()
    for name in ("--wine-run", "--prefix", "--machinery", "--ctest", "--build"):
        parser.add_argument(name, required=True)
    parser.add_argument("--quiet", type=int, required=True)
    options = parser.parse_args()

    # The rows side by side, in one prefix; wine-run's guard ends all that
    # runs there, so its silent program goes alone, last.
    jobs = [(case["row"], check_run, case) for case in RUNS]
    jobs.append(("wine-run: a program that talks with pauses", check_silence, True))
    judges = {case["row"]: (lambda back, case=case: judge_run(options, case, back)) for case in RUNS}
    judges["wine-run: a program that talks with pauses"] = lambda back: judge_silence(options, True, back)
    judges["wine-run: a program that goes silent"] = lambda back: judge_silence(options, False, back)
    judges["nothing of the runs left behind"] = lambda back: (
        ["still running: " + ", ".join(back["left"])] if back["left"] else [])
    results, came_back = {}, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        futures = {name: pool.submit(function, options, case) for name, function, case in jobs}
        for name, future in futures.items():
            failures, output, seconds, came_back[name] = future.result()
            results[name] = failures, output, seconds
    name = "nothing of the runs left behind"
    came_back[name] = {"output": "", "left": left_behind(os.path.realpath(options.prefix),
                                                         ["run-tests.exe", SUITE + ".exe"])}
    results[name] = judges[name](came_back[name]), "", 0
    name = "wine-run: a program that goes silent"
    failures, output, seconds, came_back[name] = check_silence(options, False)
    results[name] = failures, output, seconds
    *result, builds = check_ctest(options)
    results["CTest's silence limits, in " + ", ".join(os.path.basename(build) for build in builds)] = result
    results["finding what runs in a prefix"] = check_finds_leftovers(options)
    results.update(check_wrong_outputs(options, judges, came_back))

    failed = 0
    for name, (failures, output, seconds) in results.items():
        if failures:
            failed += 1
            print("FAILED: %s (%.1f s): %s; it said:\n%s" % (name, seconds, "; ".join(failures), shown(output)))
        else:
            print("ok: %s (%.1f s)" % (name, seconds))
    print("%d of %d checks of the machinery failed" % (failed, len(results)) if failed else
          "all %d checks of the machinery passed" % len(results))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
