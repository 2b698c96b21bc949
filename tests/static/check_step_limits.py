#!/usr/bin/python3
"""Check that every long step of the release checks has a limit of its
own, at every place that runs one, and that the limit ends it.

    check_step_limits.py SOURCE_DIR

The release checks (LONG_CHECKS) run release.sh, git, builds and programs
under Wine with no limit on the check as a whole: each step has its own,
through steps.py. Every place in them that runs a program must go through
steps.run_step, every wait on a program they started must have a limit
(steps.wait_step, steps.wait_first or a timeout), and no such call may be
given None for its limit; every execute_process of reproducible.cmake has
a TIMEOUT. That reading is shown first the wrong sites it must find
(SCAN_ROWS). Then steps.py on real processes (LIMIT_ROWS): a step past its
limit is ended with all it started, and the check stops, naming it, its
limit and what it printed; one that ends, or a wait whose answer is known,
comes back well before its limit. Exits 1 naming each row or site that
came back otherwise.
"""
import ast
import os
import re
import secrets
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import steps  # noqa: E402

LONG_CHECKS = ["tests/static/check_release.py", "tests/static/check_signed_release.py",
               "tests/static/check_manifests.py"]
BUILDS = ["tests/static/reproducible.cmake"]
# Ways of running a program that have no limit, or none that steps.py sets.
UNLIMITED_RUNS = {("subprocess", name) for name in ("run", "call", "check_call", "check_output", "getoutput",
                                                    "getstatusoutput")} | {("os", "system"), ("os", "popen")}
# steps.py's calls, with where their limit is given: (position, keyword).
LIMITED = {"run_step": 1, "wait_step": 2, "wait_first": 1}


def unlimited_python(text, name):
    """Each place in Python TEXT that runs or waits for a program with no
    limit of its own, as "NAME:LINE: what"."""
    found = []
    for node in ast.walk(ast.parse(text, name)):
        if isinstance(node, ast.ImportFrom) and node.module in ("subprocess", "os"):
            taken = [alias.name for alias in node.names if (node.module, alias.name) in UNLIMITED_RUNS]
            if taken:
                found.append(f"{name}:{node.lineno}: takes {', '.join(taken)} from {node.module}, to run a program "
                             f"not through steps.run_step and its limit")
        if isinstance(node, ast.While):
            polls = [n for n in ast.walk(node.test) if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute)
                     and n.func.attr == "poll"]
            if polls:
                found.append(f"{name}:{node.lineno}: waits for a program in a loop of its own on poll(), not "
                             f"through steps.wait_first")
        if not isinstance(node, ast.Call) or not isinstance(node.func, ast.Attribute):
            continue
        function = node.func
        owner = function.value.id if isinstance(function.value, ast.Name) else None
        keywords = {k.arg: k.value for k in node.keywords}
        if (owner, function.attr) in UNLIMITED_RUNS:
            found.append(f"{name}:{node.lineno}: runs a program with {owner}.{function.attr}, not through "
                         f"steps.run_step and its limit")
        elif function.attr in ("wait", "communicate") and not node.args and "timeout" not in keywords:
            found.append(f"{name}:{node.lineno}: waits for a program with {function.attr}() and no limit")
        elif owner == "steps" and function.attr in LIMITED:
            at = LIMITED[function.attr]
            limit = keywords.get("limit", node.args[at] if len(node.args) > at else None)
            if isinstance(limit, ast.Constant) and limit.value is None:
                found.append(f"{name}:{node.lineno}: gives steps.{function.attr} None for its limit")
    return found


def unlimited_cmake(text, name):
    """Each execute_process of CMake TEXT without a TIMEOUT."""
    return [f"{name}:{text.count(chr(10), 0, call.start()) + 1}: runs a program with execute_process and no TIMEOUT"
            for call in re.finditer(r"execute_process\(([^()]*)\)", text) if not re.search(r"\bTIMEOUT\b", call[1])]


# (what, Python or CMake, the text, how many places it must name)
SCAN_ROWS = [
    ("a run of release.sh with subprocess.run and no limit", "python",
     "done = subprocess.run(command, env=env, stdout=subprocess.PIPE, text=True)\n", 1),
    ("a run with a timeout of its own, but not steps.py's ending and naming", "python",
     "done = subprocess.run(command, timeout=600)\n", 1),
    ("run taken from subprocess", "python", "from subprocess import PIPE, run\nrun(command)\n", 1),
    ("git with check_output, and a shell command", "python",
     "subprocess.check_output(['git', 'archive'])\nos.system('make')\n", 2),
    ("waits with no limit", "python", "program.wait()\nsaid, _ = program.communicate()\n", 2),
    ("a loop of its own on poll()", "python",
     "while helper.poll() is None and program.poll() is None:\n    time.sleep(0.1)\n", 1),
    ("steps.py given None for a limit", "python",
     "steps.run_step(command, None)\nsteps.run_step(command, limit=None)\nsteps.wait_step(p, 'it', None)\n"
     "steps.wait_first([p, q], None)\n", 4),
    ("steps.py's limits, and waits with a timeout", "python",
     "steps.run_step(command, RUN_LIMIT, env=env)\nsteps.run_step(command)\nsteps.wait_step(p, 'it', 60)\n"
     "steps.wait_first([p, q], STEP_LIMIT)\np.wait(timeout=60)\np.wait(60)\np.communicate(timeout=5)\n"
     "subprocess.Popen(command)\n", 0),
    ("a build without TIMEOUT", "cmake",
     "execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}\n    RESULT_VARIABLE status)\n", 1),
    ("a build with TIMEOUT", "cmake",
     "execute_process(COMMAND ${CMAKE_COMMAND} --build ${build}\n    RESULT_VARIABLE status TIMEOUT 600)\n", 0),
]


def check_scan():
    wrong = []
    for what, kind, text, expected in SCAN_ROWS:
        found = (unlimited_python if kind == "python" else unlimited_cmake)(text, "row")
        if len(found) != expected:
            wrong.append(f"reading {what}: found {found or 'nothing'}, not {expected} place(s), in:\n{text}")
    return wrong


def check_sites(source):
    wrong, seen = [], []
    for path in LONG_CHECKS + BUILDS:
        with open(os.path.join(source, path)) as f:
            text = f.read()
        name = os.path.basename(path)
        if path in BUILDS:
            wrong += unlimited_cmake(text, name)
            seen.append(f"{name}: {text.count('execute_process(')} execute_process")
        else:
            wrong += unlimited_python(text, name)
            through = re.findall(r"steps\.(?:run_step|wait_step|wait_first)\(", text)
            seen.append(f"{name}: {len(through)} through steps.py")
    return wrong, seen


# The mark in the environment of every process a limit row starts.
MARK = "STEP_LIMITS_CHECK"
HANGS = "import time; time.sleep(600)"
# A step that starts a child which holds its output, says the child's id,
# and hangs: ended, it must take its child with it.
HANGS_WITH_CHILD = ("import subprocess, sys, time; child = subprocess.Popen([sys.executable, '-c', "
                    f"{HANGS!r}]); print('child', child.pid, flush=True); time.sleep(600)")


def marked(mark):
    """'PID COMMAND' of each live process whose environment holds the mark."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"{MARK}={mark}".encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found.append(f"{entry} {command}")
        except (OSError, IndexError):
            continue
    return found


def python(code):
    return [sys.executable, "-c", code]


def started(code, env):
    return subprocess.Popen(python(code), env=env)


def step(code):
    """A row's call: CODE run as a step, giving its exit code and output."""
    def call(env, limit):
        done = steps.run_step(python(code), limit, env=env)
        return done.returncode, done.stdout
    return call


def waited(code):
    """A row's call: CODE started, then waited for, giving its exit code."""
    def call(env, limit):
        return steps.wait_step(started(code, env), "the program waited for", limit)
    return call


def first_of(*codes):
    """A row's call: CODES started, then the first of them to end waited
    for, giving which it was and which still run."""
    def call(env, limit):
        programs = [started(code, env) for code in codes]
        first = steps.wait_first(programs, limit)
        return ("none" if first is None else f"program {programs.index(first) + 1}",
                [program.poll() is None for program in programs])
    return call


# (what, the call, its limit, what must come back, or None when the check
# must stop, saying MUST_SAY)
LIMIT_ROWS = [
    ("a step that prints, then hangs", step("print('begun', flush=True); " + HANGS), 1, None,
     ["was still running after 1 s, its limit", "begun"]),
    ("a step whose child holds its output and hangs", step(HANGS_WITH_CHILD), 1, None,
     ["was still running after 1 s, its limit", "child "]),
    ("a step that ends at once", step("print('done'); raise SystemExit(3)"), 30, (3, "done\n"), None),
    ("a program waited for that hangs", waited(HANGS), 1, None,
     ["the program waited for was still running after 1 s, its limit"]),
    ("a program waited for that ends", waited("import time; time.sleep(0.2); raise SystemExit(4)"), 30, 4, None),
    ("two programs, neither of which ends", first_of(HANGS, HANGS), 1, ("none", [True, True]), None),
    ("two programs, the second of which ends", first_of(HANGS, "import time; time.sleep(0.2)"), 30,
     ("program 2", [True, False]), None),
]


def check_limit_row(what, call, limit, expected, must_say):
    """What is wrong with the row, or None."""
    mark = secrets.token_hex(8)
    env = dict(os.environ, **{MARK: mark})
    answer = []

    def run():
        try:
            answer.append(("came back with", call(env, limit)))
        except SystemExit as stopped:
            answer.append(("stopped", str(stopped.code)))

    begun = time.monotonic()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    # A known answer comes well before the limit; a limit's, soon after it.
    waits_out = expected is None or isinstance(expected, tuple) and expected[0] == "none"
    thread.join(limit * 3 + 2 if waits_out else limit / 2)
    took = time.monotonic() - begun
    problem = None
    if not answer:
        problem = f"still waiting after {took:.1f} s, its limit {limit} s"
    else:
        how, said = answer[0]
        if expected is None:
            missing = [words for words in must_say if how != "stopped" or words not in said]
            if missing:
                problem = f"{how} {said!r} in {took:.1f} s, not the check stopped saying {missing}"
        elif (how, said) != ("came back with", expected):
            problem = f"{how} {said!r} in {took:.1f} s, not {expected!r}"
        if not problem and waits_out and took < limit:
            problem = f"came back after {took:.1f} s, before its limit of {limit} s"
    # What a limit ends must be gone; what a row leaves running is ended
    # here.
    left = marked(mark)
    if left and expected is None:
        problem = (problem + "; " if problem else "") + "left running: " + "; ".join(left)
    for line in left:
        try:
            os.kill(int(line.split()[0]), 9)
        except (ProcessLookupError, ValueError):
            pass
    if problem:
        return f"{what}: {problem}"
    print(f"{what}: {answer[0][0]} {answer[0][1]!r} in {took:.1f} s, limit {limit} s")
    return None


USAGE = "usage: tests/static/check_step_limits.py SOURCE_DIR: checks that every long step of the release checks has a limit"


def main():
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    if len(sys.argv) != 2 or not os.path.isfile(os.path.join(sys.argv[1], "tests", "static", "check_release.py")):
        why = f"no checkout at {sys.argv[1]}" if len(sys.argv) == 2 else "it takes SOURCE_DIR alone"
        print(f"check_step_limits.py: {why}\n{USAGE}", file=sys.stderr)
        return 2
    source = sys.argv[1]
    wrong = check_scan()
    sites, seen = check_sites(source)
    wrong += [f"a long step without a limit of its own: {site}" for site in sites]
    wrong += [problem for problem in (check_limit_row(*row) for row in LIMIT_ROWS) if problem]
    for problem in wrong:
        print("FAIL:", problem)
    if wrong:
        return 1
    print(f"every long step through its limit ({'; '.join(seen)}); {len(SCAN_ROWS)} readings and "
          f"{len(LIMIT_ROWS)} limits as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
