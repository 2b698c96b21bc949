#!/usr/bin/python3
"""cost-table.py TIMES STATUS [SIGNAL]: the table of what scripts/test.sh
took, which ends every run of it, pass or fail, and the status the run
exits with, which this exits with too.

TIMES holds the steps the run meant to take as a "plan STEP..." line,
and each step as "start STEP SECONDS" and "end STEP SECONDS STATUS"
lines (SECONDS since 1970, as bash's EPOCHREALTIME gives them). A step
that started and never ended was cut short by the run's end: it ends
where the "stop" step (ending Wine and the display) began after it, or
now, and has no status of its own, not even the run's: its row says
"never ended" (or "stopped by signal SIGNAL"). A planned step that never
started is named as not run. Steps whose times overlap ran side by side.
A preset's tests are split by what CTest wrote to
build/<preset>/junit.xml: by runner, the suffix of <suite>.<runner>,
and the tests with no runner as checks. The last line counts every test
that ran, and in a run of the tests a NAME picks names them.

The status is STATUS, the run's own, unless that is 0 while the table
shows a failure that no exit status gave: a test that failed in a
junit.xml, a preset whose CTest wrote no junit.xml or ran no test, a step
that ended with another status or never ended, a planned step that never
ran; then it is 1, and the table says why. With SIGNAL (TERM, INT, HUP)
the run was stopped by that signal, and its table says so.
"""
import os
import sys
import time
import xml.etree.ElementTree as ElementTree

STEPS = {
    "setup": "set-up",
    "configure": "finding the test",
    "build": "builds",
    "build-win32": "win32 build",
    "build-win64": "win64 and fuzz builds",
    "prefixes": "Wine prefixes",
    "display": "display",
    "win32": "win32 tests",
    "win64": "win64 tests",
    "fuzz": "fuzz",
    "stop": "ending Wine and the display",
}
PRESETS = ("win32", "win64", "fuzz")


def duration(seconds):
    # Rounded to the tenth before the minutes are carried: 179.96 s is
    # 3m00.0s, not 2m60.0s.
    tenths = round(seconds * 10)
    if tenths < 600:
        return f"{tenths / 10:.1f}s"
    return f"{tenths // 600}m{tenths % 600 / 10:04.1f}s"


def read_steps(path, status):
    """The steps that ran, {STEP: [start, end, status]}, and those planned."""
    steps, planned = {}, []
    with open(path) as f:
        for line in f:
            word = line.split()
            if word[0] == "plan":
                planned += word[1:]
            elif word[0] == "start":
                steps[word[1]] = [float(word[2]), None, None]
            elif word[0] == "end" and word[1] in steps:
                steps[word[1]][1:] = [float(word[2]), int(word[3])]
    # A step that never ended was stopped once the run began to end (the
    # "stop" step), or now.
    stop = steps.get("stop", [None])[0]
    for step in steps.values():
        if step[1] is None:
            step[1:] = [stop if stop is not None and stop > step[0] else time.time(), None]
    return steps, planned


def read_tests(folder):
    """(name, seconds, 'passed' | 'failed' | 'skipped') of each test CTest ran
    for a preset, from its junit.xml."""
    path = os.path.join(folder, "junit.xml")
    if not os.path.exists(path):
        return None
    tests = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        state = {"run": "passed", "notrun": "skipped", "disabled": "skipped"}.get(case.get("status"), "failed")
        tests.append((case.get("name"), float(case.get("time", 0)), state))
    return tests


def counts(tests):
    said = [f"{sum(t[2] == s for t in tests)} {s}" for s in ("passed", "failed", "skipped")]
    return ", ".join(s for s in said if not s.startswith("0 "))


def runner_rows(tests):
    """One row per runner, in the order CTest ran them, and one of the checks."""
    groups = {}
    for name, seconds, state in tests:
        suite, _, runner = name.rpartition(".")
        groups.setdefault(f"under {runner}" if suite else "checks", []).append((suite or name, seconds, state))
    rows = []
    for group, members in groups.items():
        spent = sum(m[1] for m in members)
        if group == "checks":
            failed = [m[0] for m in members if m[2] == "failed"]
            what = counts(members) + (": " + ", ".join(failed) if failed else "")
        elif all(m[2] == "skipped" for m in members):
            what = "skipped: " + ", ".join(m[0].removesuffix("_tests") for m in members)
        else:
            what = ", ".join(f"{m[0].removesuffix('_tests')} {duration(m[1])}" + ("" if m[2] == "passed" else f" {m[2]}")
                             for m in members)
        rows.append((group, spent, what))
    return rows


USAGE = "usage: scripts/cost-table.py TIMES STATUS [TERM | INT | HUP]: the table of a run of scripts/test.sh"


def refuse(why):
    """Exits 2, saying why, with the usage."""
    print(f"cost-table.py: {why}\n{USAGE}", file=sys.stderr)
    sys.exit(2)


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        print(__doc__)
        return 0
    if not 3 <= len(sys.argv) <= 4:
        refuse(f"it takes two or three arguments; these are {len(sys.argv) - 1}")
    if not os.path.isfile(sys.argv[1]):
        refuse(f"no file at {sys.argv[1]}")
    if not sys.argv[2].isdigit():
        refuse(f"STATUS is an exit status, not {sys.argv[2]!r}")
    if sys.argv[3:] and sys.argv[3] not in ("TERM", "INT", "HUP"):
        refuse(f"the signal is TERM, INT or HUP, not {sys.argv[3]!r}")
    times, status = sys.argv[1], int(sys.argv[2])
    stopped_by = sys.argv[3] if len(sys.argv) > 3 else None
    build = os.path.dirname(times)
    steps, planned = read_steps(times, status)
    if not steps:
        return status
    first = min(s[0] for s in steps.values())
    ran = []
    # What shows a failure that no exit status gave.
    unsaid = []
    print()
    print("What the test command took (wall clock; CTest's own time for each runner):")
    for step, (start, end, code) in steps.items():
        beside = [STEPS.get(o, o) for o, (s, e, _) in steps.items() if o != step and s < end and start < e]
        label = STEPS.get(step, step) + (", beside " + " and ".join(beside) if beside else "")
        tests = read_tests(os.path.join(build, step)) if step in PRESETS else None
        ran += tests or []
        if step in PRESETS and tests is None:
            what = "CTest wrote no results"
            unsaid.append(f"{step}: CTest wrote no {step}/junit.xml")
        elif step in PRESETS and not tests:
            what = "CTest ran no test"
            unsaid.append(f"{step}: CTest ran no test")
        elif tests is not None and step != "fuzz":
            what = counts(tests)
        elif tests:
            what = tests[0][2]
        else:
            what = ""
        failed = [t[0] for t in tests or [] if t[2] == "failed"]
        if failed:
            unsaid.append(f"{step}: {', '.join(failed)} failed in {step}/junit.xml")
        if code is None:
            ending = f"stopped by signal {stopped_by}" if stopped_by else "never ended"
            what = (what + "; " if what else "") + ending
            unsaid.append(f"{STEPS.get(step, step)} never ended")
        elif code and not failed:
            what = (what + "; " if what else "") + f"failed with exit status {code}"
        if code:
            unsaid.append(f"{STEPS.get(step, step)} ended with exit status {code}")
        print(f"  {label:<40} {duration(end - start):>9}  {what}".rstrip())
        if tests and step != "fuzz":
            for group, spent, said in runner_rows(tests):
                print(f"    {group:<38} {duration(spent):>9}  {said}")
    missing = [STEPS.get(step, step) for step in planned if step not in steps]
    if missing:
        print(f"  not run: {', '.join(missing)}")
        unsaid.append(f"not run: {', '.join(missing)}")
    said = f"exit status {status}"
    if stopped_by:
        said = f"stopped by signal {stopped_by}, " + said
    elif status == 0 and unsaid:
        status = 1
        said = f"exit status {status}, though every step's own was 0: {'; '.join(unsaid)}"
    print(f"  {'total':<40} {duration(max(s[1] for s in steps.values()) - first):>9}  {said}")
    # The plain closing line that any reader of test output understands; a
    # run of one test (the only one with a configure step) names what ran,
    # the set-up that its test needs (artifact) among it.
    named = "configure" in planned
    counted = []
    for state in ("passed", "failed", "skipped"):
        names = [t[0] for t in ran if t[2] == state]
        counted.append(f"{len(names)} {state}" + (f" ({', '.join(names)})" if named and names else ""))
    print("tests: " + ", ".join(counted))
    return status


if __name__ == "__main__":
    sys.exit(main())
