#!/usr/bin/python3
"""Check the edges of the commands a new maintainer meets first.

    check_test_command_edges.py SOURCE_DIR WORK_DIR

In a scratch copy of the checkout in WORK_DIR, where scripts/setup.sh is a
stand-in that only notes that it was reached, and a stand-in df on PATH
says how much is free:
  - scripts/test.sh on a disk too small for what it still has to make
    stops before it sets anything up or builds, saying how much it needs
    and how much is free, in build/, the temporary folder or the private
    Wines' cache; with the prefixes and builds made already, the same
    free space is enough; KESTRELVANE_DISK_NEED stands for the need; the
    tests a NAME picks, once it has found them, count their presets that
    are not built yet, and every one of their prefixes (there a stand-in
    cmake configures but builds nothing);
  - scripts/wine-prefix.sh, whose wineboot fails on a full disk, says the
    disk is full, with the free space, and does not try again; on a disk
    with room the same failure is tried once more;
  - scripts/wine-run under wow64 exits 77 (CTest's skip), saying why,
    where a stand-in private-wine.sh says the machine cannot run WoW64,
    and runs the program, whose status it exits with, where it can;
  - scripts/run.sh given no arguments, other than three or an unknown
    option prints its usage, exits 2, and builds nothing; -h and --help
    print it and exit 0; once the program has ended (here a stand-in that
    ends with the row's code), it says what the exit code means, 1 as the
    command line refused, which the program itself does not say;
  - every script that README.md or docs/ name (in scripts/, tests/ and
    tools/),
    but test.sh, prints its usage on stdout for -h and --help and exits
    0, and for too few or wrong arguments prints it on stderr and exits
    2, with no shell's or Python's own error, before it takes the lock,
    sets up, builds or starts Wine (stand-ins on PATH, in a copy where
    setup.sh is real);
  - scripts/setup.sh, while another install holds dpkg's frontend lock,
    its own lock or the package lists' lock, waits, saying so, and goes
    on once it is released; held for longer than
    KESTRELVANE_APT_LOCK_WAIT, the wait ends, saying why; with none held
    it says no such thing, and a source that fails ends it with apt-get's
    status. The real apt-get,
    told by APT_CONFIG to use a scratch status, lists and cache, whose
    locks are held here: the machine's own are never touched;
  - scripts/test.sh --list names every test of the three presets that
    CTest knows, artifact too, each with what it catches, and exits 1
    when the Suites table lacks one; --list NAME only those NAME picks, as
    CTest's -R reads it; a NAME that picks nothing is refused with the
    closest names and that list, building nothing; -h prints the usage
    without taking the lock, an unknown option is refused with it.
"""
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import check_release

# Left out of the copy: what builds and installs leave.
NOT_COPIED = {".git", "build", "node_modules"}
PRESETS = ["win32", "win64", "fuzz"]
PREFIXES = {"win32": ["wow64", "i386", "signed"], "win64": ["wine64", "wine10"]}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def write(path, text, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if mode:
        os.chmod(path, mode)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def run(command, cwd, env, limit=120):
    """(exit code, output, seconds); a command still running after LIMIT
    seconds is a failure of its own."""
    began = time.monotonic()
    try:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=limit)
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace") + f"(still running after {limit} s)", limit
    return done.returncode, done.stdout, time.monotonic() - began


def stand_in_df(bin_dir, tmp):
    """A df -Pk that gives FREE_MB for every path, TMP_FREE_MB for those in
    TMP."""
    write(os.path.join(bin_dir, "df"), f"""#!/bin/sh
path=$2
case "$path" in {tmp}*) mb=$TMP_FREE_MB ;; *) mb=$FREE_MB ;; esac
echo "Filesystem 1024-blocks Used Available Capacity Mounted on"
echo "stand-in 100000000 1 $((mb * 1024)) 99% /"
""", 0o755)


def check_disk_need(checkout, env, started, built, tmp, cache):
    def made(what):
        """Makes the presets and prefixes as a finished run leaves them."""
        for preset in PRESETS:
            write(os.path.join(checkout, "build", preset, "CMakeCache.txt"), "")
            os.makedirs(os.path.join(checkout, "build", preset, "artifact"), exist_ok=True)
        for preset, names in PREFIXES.items():
            for name in names:
                write(os.path.join(checkout, "build", preset, f"prefix-{name}", ".kestrelvane-ready"), "ready\n")

    def cache_made():
        for wine in ("wine10-10.0", "wine32-8.0"):
            write(os.path.join(cache, wine, ".ready"), "")

    # Past the set-up (SETUP_STATUS=0) it finds the tests NAME picks with
    # the real CMake: room for a prefix is then not room for its preset.
    past_setup = {"SETUP_STATUS": "0"}

    # (what, command, free MB in build/ and the cache, in the temporary
    # folder, extra environment, set-up, what it must say or None where
    # it must go on)
    cases = [
        ("a full run in a new checkout", ["scripts/test.sh"], 500, 5000, {}, cache_made,
         r"needs about (2\.9|3\.0) GB in build/, 0\.4 GB free"),
        ("a full run in a checkout whose prefixes and builds are made", ["scripts/test.sh"], 500, 5000, {},
         lambda: (cache_made(), made(None)), None),
        ("a one-test run", ["scripts/test.sh", "docs_links"], 20, 5000, {}, cache_made,
         r"needs about 0\.1 GB in build/, 0\.0 GB free"),
        ("a full run with a full temporary folder", ["scripts/test.sh"], 50000, 10, {}, cache_made,
         r"needs about 0\.1 GB in " + re.escape(tmp) + r", 0\.0 GB free"),
        ("a full run without the private Wines", ["scripts/test.sh"], 1000, 5000, {},
         lambda: made(None), r"needs about 1\.7 GB in " + re.escape(cache) + r" \(the private Wines\), 0\.9 GB free"),
        ("a one-test run with KESTRELVANE_DISK_NEED", ["scripts/test.sh", "docs_links"], 5000, 5000,
         {"KESTRELVANE_DISK_NEED": "8000"}, cache_made, r"needs about 7\.9 GB in build/, 4\.8 GB free"),
        # 50 MB of logs, 720 of the prefix, 40 of the preset not built yet:
        # without the preset it would fit.
        ("a one-test run whose preset is not built yet", ["scripts/test.sh", "e2e_tests.wine64"], 780, 5000,
         past_setup, cache_made, r"needs about 0\.8 GB in build/, 0\.7 GB free"),
        # Both presets (2 x 40) and the four prefixes (2270): without the
        # second preset it would fit.
        ("a pick across presets, none built yet", ["scripts/test.sh", "unit_tests"], 2380, 5000, past_setup,
         cache_made, r"needs about 2\.4 GB in build/, 2\.3 GB free"),
    ]
    for what, command, free, tmp_free, extra, set_up, says in cases:
        shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
        shutil.rmtree(cache, ignore_errors=True)
        for path in (started, built):
            if os.path.exists(path):
                os.remove(path)
        set_up()
        before = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(checkout, "build")) for f in fs)
        status, said, seconds = run(command, checkout, {**env, "FREE_MB": str(free),
                                                         "TMP_FREE_MB": str(tmp_free), **extra}, 60)
        where = f"{' '.join(command)}, {what}, {free} MB free ({tmp_free} MB in the temporary folder)"
        went_on = os.path.exists(started)
        if says is None:
            check(went_on, f"{where}: stopped before the set-up, though nothing is left to make:\n{said}")
            continue
        check(status not in (0, None), f"{where}: exited {status}:\n{said}")
        check(re.search(says, said), f"{where}: did not say /{says}/:\n{said}")
        after = sorted(os.path.join(d, f) for d, _, fs in os.walk(os.path.join(checkout, "build")) for f in fs)
        made_now = [p for p in after if p not in before and not p.endswith(("run.lock", "test-times.txt"))]
        if extra is past_setup:
            # Configured, and nothing built or made.
            made_now = [p for p in made_now if "/prefix-" in p or "/artifact/" in p]
            check(not os.path.exists(built), f"{where}: went on to build: {read(built)}\n{said}")
        else:
            check(not went_on, f"{where}: went on to the set-up:\n{said}")
            check(seconds < 10, f"{where}: took {seconds:.1f} s to stop")
        check(not made_now, f"{where}: made {made_now}:\n{said}")


def check_wine_prefix_full_disk(work, env, tmp):
    scripts = os.path.join(work, "prefix-check", "scripts")
    os.makedirs(scripts)
    shutil.copy2(os.path.join(SOURCE, "scripts", "wine-prefix.sh"), scripts)
    calls = os.path.join(work, "prefix-check", "calls")
    # A Wine whose wineboot fails as on a full disk, saying what it says
    # there; every other program, and the server's -k and -w, do nothing.
    write(os.path.join(scripts, "wine-run"), f"""#!/bin/sh
[ "$1" = --server ] && exit 0
echo "$2" >>"{calls}"
if [ "$2" = wineboot ]; then
    echo "wine: could not load kernel32.dll, status c0000135"
    [ -z "$SAYS_NO_SPACE" ] || echo "mkdir: cannot create directory: No space left on device"
    exit 1
fi
""", 0o755)
    write(os.path.join(scripts, "private-wine.sh"), "#!/bin/sh\nexit 0\n", 0o755)
    prefix = os.path.join(work, "prefix-check", "prefix-wine64")
    # (what, free MB, whether wineboot says so, tries of wineboot, what it
    # must say, what it must not)
    cases = [
        ("a full disk", 10, False, 1, r"the disk is full, 10 MB free in " + re.escape(prefix), r"once more"),
        ("a full temporary folder", 40000, False, 1, r"the disk is full, 10 MB free in " + re.escape(tmp), r"once more"),
        ("a disk that says it is full", 40000, True, 1, r"the disk is full, as it said \(40000 MB free", r"once more"),
        ("a disk with room", 40000, False, 2, r"trying wineboot --init once more", r"disk is full"),
    ]
    for what, free, says_so, tries, says, not_said in cases:
        if os.path.exists(calls):
            os.remove(calls)
        shutil.rmtree(prefix, ignore_errors=True)
        tmp_free = 10 if "temporary" in what else free
        status, said, seconds = run(["sh", os.path.join(scripts, "wine-prefix.sh"), prefix, "wine64"], work,
                                    {**env, "FREE_MB": str(free), "TMP_FREE_MB": str(tmp_free),
                                     "SAYS_NO_SPACE": "yes" if says_so else ""}, 60)
        where = f"wine-prefix.sh, wineboot failing on {what}"
        made = read(calls).split().count("wineboot")
        check(status not in (0, None), f"{where}: exited {status}:\n{said}")
        check(made == tries, f"{where}: ran wineboot {made} times, not {tries}:\n{said}")
        check(re.search(says, said), f"{where}: did not say /{says}/:\n{said}")
        check(not re.search(not_said, said), f"{where}: said /{not_said}/:\n{said}")


def check_wow64_skip(work, env):
    """wine-run exits 77, CTest's skip, saying why, only where the machine
    cannot run WoW64; where it can, the program runs, and its own result
    counts."""
    scripts = os.path.join(work, "skip-check", "scripts")
    os.makedirs(scripts)
    shutil.copy2(os.path.join(SOURCE, "scripts", "wine-run"), scripts)
    loader = os.path.join(work, "skip-check", "loader")
    write(loader, '#!/bin/sh\necho "ran $*"\nexit 5\n', 0o755)
    write(os.path.join(scripts, "private-wine.sh"), f"""#!/bin/sh
case "$2" in
    --runs-here)
        [ -z "$RUNS_HERE" ] || exit 0
        echo "private-wine.sh: this processor gives a 64-bit process no 32-bit code segment" >&2
        exit 1 ;;
    --server) echo /bin/true ;;
    --loader) echo "{loader}" ;;
esac
""", 0o755)
    prefix = os.path.join(work, "skip-check", "prefix-wow64")
    write(os.path.join(prefix, ".kestrelvane-runner"), "wow64\n")
    # (what, RUNS_HERE, exit status, what it must say, what it must not)
    cases = [
        ("where WoW64 cannot run", "", 77, r"no 32-bit code segment", r"^ran "),
        ("where WoW64 runs", "yes", 5, r"^ran suite\.exe --flag$", r"no 32-bit code segment"),
    ]
    for what, runs_here, expected, says, not_said in cases:
        status, said, _ = run(["sh", os.path.join(scripts, "wine-run"), prefix, "suite.exe", "--flag"], work,
                              {**env, "RUNS_HERE": runs_here}, 60)
        where = f"wine-run under wow64, {what}"
        check(status == expected, f"{where}: exited {status}, not {expected}:\n{said}")
        check(re.search(says, said, re.M), f"{where}: did not say /{says}/:\n{said}")
        check(not re.search(not_said, said, re.M), f"{where}: said /{not_said}/:\n{said}")


def check_run_command_line(checkout, env, started):
    """What run.sh refuses before it builds, with its usage; -h and --help
    print the usage and exit 0."""
    usage = r"usage: scripts/run\.sh \[--i386 \| --win64\] COUNT UNIT TEXT"
    # (arguments, exit status, what it must say)
    cases = [
        ([], 2, usage),
        (["--win64"], 2, usage),
        (["--i386"], 2, usage),
        (["--bogus", "20", "m", "hi"], 2, r"unknown option --bogus\n" + usage),
        (["--bogus", "m", "hi"], 2, r"unknown option --bogus\n" + usage),
        (["-x"], 2, r"unknown option -x\n" + usage),
        (["--win64", "--bogus", "m", "hi"], 2, r"unknown option --bogus\n" + usage),
        (["20"], 2, r"exactly three arguments, COUNT UNIT TEXT; these are 1\n" + usage),
        (["--win64", "20", "m"], 2, r"these are 2\n" + usage),
        (["20", "m", "hi", "there"], 2, r"these are 4\n" + usage),
        (["-h"], 0, usage),
        (["--help"], 0, usage),
    ]
    for arguments, expected, says in cases:
        shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
        if os.path.exists(started):
            os.remove(started)
        command = ["scripts/run.sh"] + arguments
        status, said, _ = run(command, checkout, env, 60)
        where = " ".join(command)
        check(status == expected, f"{where}: exited {status}, not {expected}:\n{said}")
        check(re.search(says, said), f"{where}: did not say /{says}/:\n{said}")
        check(not os.path.exists(started) and not os.path.exists(os.path.join(checkout, "build")),
              f"{where}: set up or made build/:\n{said}")


def check_run_exit_codes(work, env):
    """run.sh says what the program's exit code means: the program says
    nothing when it refuses its command line. Built and run by stand-ins
    whose program ends with the code of the row, on run.sh's own virtual
    display (no DISPLAY) and on a display it is given."""
    root = os.path.join(work, "run-check")
    scripts = os.path.join(root, "scripts")
    os.makedirs(scripts)
    for name in ("run.sh", "display.sh", "lock.sh"):
        shutil.copy2(os.path.join(SOURCE, "scripts", name), scripts)
    calls = os.path.join(root, "calls")
    ended = os.path.join(root, "server-ended")
    write(os.path.join(scripts, "build.sh"), "#!/bin/sh\nfor b in win32 win64; do mkdir -p build/$b; "
          ": >build/$b/Kestrelvane.exe; done\n", 0o755)
    write(os.path.join(scripts, "private-wine.sh"), "#!/bin/sh\nexit 0\n", 0o755)
    write(os.path.join(scripts, "wine-prefix.sh"), "#!/bin/sh\nexit 0\n", 0o755)
    # The program ends at once with PROGRAM_EXIT and shows no box; the
    # helper that waits for a box waits until the server is ended, before
    # it started or after.
    write(os.path.join(scripts, "wine-run"), f"""#!/bin/sh
if [ "$1" = --server ]; then
    : >"{ended}"
    exit 0
fi
case "$2" in
    */Kestrelvane.exe) shift 2; echo "program: $*" >>"{calls}"; exit "$PROGRAM_EXIT" ;;
    */host-control.exe) while [ ! -e "{ended}" ]; do sleep 0.1; done; exit 1 ;;
esac
""", 0o755)
    refused = (r"Kestrelvane ended with exit code 1: the program refused its command line: it takes COUNT UNIT "
               r"TEXT, such as 20 m 'Time for a break'.*or it could not set up its window")
    # (arguments, the program's exit code, DISPLAY, what run.sh must say)
    cases = [
        (["20", "x", "hi"], 1, None, "No box was shown\\.\n" + refused),
        (["--win64", "-5", "m", "hi"], 1, None, refused),
        (["20", "x", "hi"], 1, ":0", refused),
        (["20", "m", "hi"], 0, None, r"exit code 0: Cancel, Escape or the box's close button"),
        (["20", "m", "hi"], 255, ":0", r"exit code 255: the program could not allocate its arguments"),
        (["20", "m", "hi"], 7, None, r"exit code 7: another program posted WM_QUIT with 7"),
    ]
    for arguments, code, display, says in cases:
        for path in (calls, ended):
            if os.path.exists(path):
                os.remove(path)
        row_env = {**env, "PROGRAM_EXIT": str(code), **({"DISPLAY": display} if display else {})}
        command = ["scripts/run.sh"] + arguments
        status, said, _ = run(command, root, row_env, 60)
        where = f"{' '.join(command)}, the program ending with {code}" + (f" on DISPLAY {display}" if display else "")
        check(status == code, f"{where}: exited {status}, not {code}:\n{said}")
        check(re.search(says, said), f"{where}: did not say /{says}/:\n{said}")
        ran = read(calls).strip()
        given = " ".join(a for a in arguments if a != "--win64")
        check(ran == f"program: {given}", f"{where}: the program was run as '{ran}', not with {given}:\n{said}")


# Every script that README.md or docs/ name, but test.sh, whose usage has
# checks of its own, the two that are only sourced (display.sh, lock.sh)
# and modules (verdict.py, steps.py): (script, too few arguments, wrong ones). Each
# also gets -h and --help. No arguments is among the too few where the
# script needs some.
NOT_RUN = {"test.sh", "display.sh", "lock.sh", "verdict.py", "steps.py"}
SCRIPTS = [
    ("scripts/wine-prefix.sh", [[], ["prefix"]],
     [["prefix", "wine9"], ["--bogus", "wine64"], ["prefix", "wine64", "more"]]),
    ("scripts/wine-run", [[], ["prefix"], ["--server"]], [["--bogus", "prefix", "program.exe"]]),
    ("scripts/private-wine.sh", [[]], [["wine9"], ["wine10", "--bogus"], ["i386", "--loader", "more"]]),
    ("scripts/release.sh", [], [["--bogus"], ["out", "more"]]),
    ("scripts/bench.sh", [["--batches"]], [["--bogus"], ["--starts", "eight"], ["--batches=x"], ["5"]]),
    ("scripts/fuzz.sh", [], [["soon"], ["0"], ["60", "more"]]),
    ("scripts/build.sh", [], [["--bogus"], ["Kestrelvane", "--bogus"]]),
    ("scripts/run.sh", [[], ["20"], ["20", "m"]], [["--bogus", "m", "hi"], ["20", "m", "hi", "there"]]),
    ("scripts/setup.sh", [], [["--bogus"], ["extra"]]),
    ("scripts/manifests.py", [[], ["release.zip"], ["release.zip", "1.0.0"]],
     [["missing.zip", "1.0.0", "https://example.org/"], ["README.md", "one", "https://example.org/"],
      ["README.md", "1.0.0", "ftp://example.org/"]]),
    ("scripts/readme-txt.py", [[], ["README.md"]],
     [["missing.md", "README.txt"], ["README.md", "README.txt", "more"]]),
    ("scripts/make_icon.py", [], [["--bogus"], ["one.ico", "two.ico"]]),
    ("scripts/cost-table.py", [[], ["times.txt"]],
     [["missing.txt", "0"], ["README.md", "zero"], ["README.md", "0", "KILL"]]),
    ("scripts/list-tests.py", [[], ["docs/testing.md"]], [["missing.md", "win32"]]),
    ("tests/static/check_manifests.py", [[], ["--tag"]], [["missing"], ["--bogus"], ["a", "b", "c"]]),
    ("tests/static/check_product.py", [[], ["--resources"]], [["missing.exe"], ["--bogus"], ["README.md", "LICENSE"]]),
    ("tests/static/check_published_hash.py", [[], ["."]], [["missing", "README.md"], [".", "missing.exe"]]),
    ("tests/docs/check_links.py", [[], ["--fixtures"]], [["missing.md"], ["--bogus", "README.md"]]),
    ("tests/docs/check_diagrams.mjs", [[], ["--fixtures"]], [["missing.md"], ["--bogus", "README.md"]]),
    ("tests/machinery/check_runner.py", [[], ["--prefix", "prefix"]], [["--bogus"], ["--quiet", "soon"]]),
    ("tools/actionlint/lint.cjs", [], [["--bogus"], [".github/workflows"]]),
    ("tests/bench/bench.py", [[], ["--win64", "build/win64"]], [["--bogus"], ["--batches", "five"]]),
    ("tests/bench/linux_process_test.py", [], [["--bogus"], ["extra"]]),
    ("tests/static/check_step_limits.py", [[]], [["missing"], [".", "more"]]),
]
# What a shell or Python says when a script meets arguments it never
# looked at.
RAW_ERROR = (r"parameter not set|unbound variable|can't shift|shift count|realpath: |Traceback|: line \d+: |"
             r"Cannot find module|node:internal|"
             r"^[^ ]+: \d+: |command not found|No such file or directory")
# What runs a script of each kind that is not run by itself.
INTERPRETERS = {".py": [sys.executable], ".mjs": ["node"], ".cjs": ["node"]}
# Where the script would go on: the set-up, the builds, Wine, the display.
REACHABLE = ["apt-get", "dpkg-query", "dpkg-deb", "sudo", "npm", "cmake", "ctest", "wine", "wine64", "wineserver",
             "wineboot", "Xvfb", "qemu-i386", "osslsigncode", "zip"]


def check_usages(work, env):
    """Each script prints its usage and exits 0 for -h and --help, and
    prints it on stderr and exits 2 for too few or wrong arguments, with no
    shell's or Python's own error, before it takes the lock, sets up,
    builds or starts Wine (each a stand-in here that notes it was reached).
    In a scratch copy, where setup.sh is the real one."""
    checkout = os.path.join(work, "usage-check")
    shutil.copytree(SOURCE, checkout, symlinks=True, ignore=lambda d, names: [n for n in names if n in NOT_COPIED])
    reached = os.path.join(work, "usage-reached")
    bin_dir = os.path.join(work, "usage-bin")
    for name in REACHABLE:
        write(os.path.join(bin_dir, name), f'#!/bin/sh\necho "{name} $*" >>"{reached}"\nexit 3\n', 0o755)
    row_env = {**env, "PATH": bin_dir + os.pathsep + env["PATH"]}
    # The scripts the pages name, by file name, and where they are.
    paths = {}
    for top in ("scripts", "tests", "tools"):
        for folder, subfolders, names in os.walk(os.path.join(SOURCE, top)):
            subfolders[:] = [d for d in subfolders if d not in NOT_COPIED]
            paths.update({n: os.path.relpath(os.path.join(folder, n), SOURCE) for n in names
                          if n.endswith((".sh", ".py", ".mjs", ".cjs")) or n == "wine-run"})
    named = set()
    for page in ["README.md"] + [os.path.join("docs", n) for n in os.listdir(os.path.join(SOURCE, "docs"))]:
        if page.endswith(".md"):
            named |= {paths[n] for n in re.findall(r"[A-Za-z0-9_-]+\.(?:sh|py|mjs|cjs)|wine-run",
                                                   read(os.path.join(SOURCE, page))) if n in paths}
    unlisted = {p for p in named if os.path.basename(p) not in NOT_RUN} - {script for script, _, _ in SCRIPTS}
    check(not unlisted, f"README.md or docs/ name scripts whose usage is not checked here: {sorted(unlisted)}")
    for script, too_few, wrong in SCRIPTS:
        usage = r"usage: (node )?(\S*/)?" + re.escape(os.path.basename(script)) + r"\b"
        command = INTERPRETERS.get(os.path.splitext(script)[1], []) + [script]
        rows = [(["-h"], 0), (["--help"], 0)] + [(a, 2) for a in too_few] + [(a, 2) for a in wrong]
        for arguments, expected in rows:
            if os.path.exists(reached):
                os.remove(reached)
            shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
            where = " ".join([script] + arguments)
            began = time.monotonic()
            try:
                done = subprocess.run(command + arguments, cwd=checkout, env=row_env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
            except subprocess.TimeoutExpired:
                check(False, f"{where}: still running after {time.monotonic() - began:.0f} s")
                continue
            said = f"stdout:\n{done.stdout}stderr:\n{done.stderr}"
            check(done.returncode == expected, f"{where}: exited {done.returncode}, not {expected}:\n{said}")
            # The usage asked for goes to stdout, a refusal's to stderr.
            stream = done.stdout if expected == 0 else done.stderr
            check(re.search(usage, stream), f"{where}: printed no usage on {'stdout' if expected == 0 else 'stderr'}:"
                                            f"\n{said}")
            raw = re.search(RAW_ERROR, done.stdout + done.stderr, re.M)
            check(not raw, f"{where}: printed a raw error ({raw and raw.group(0)!r}):\n{said}")
            went_on = read(reached).strip()
            check(not went_on, f"{where}: went on to run {went_on.splitlines()[0] if went_on else ''}:\n{said}")
            check(not os.path.exists(os.path.join(checkout, "build")), f"{where}: made build/:\n{said}")


# Holds a lock as dpkg and apt do (fcntl), says so, and lets go once its
# stdin closes.
LOCK_HOLDER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


def setup_copy(root, env):
    """setup.sh in ROOT, with its apt folder for APT_CONFIG: (the apt
    folder, the file the private Wines' stand-in notes itself in, the
    environment)."""
    os.makedirs(os.path.join(root, "scripts"))
    shutil.copy2(os.path.join(SOURCE, "scripts", "setup.sh"), os.path.join(root, "scripts"))
    finished = os.path.join(root, "finished")
    write(os.path.join(root, "scripts", "private-wine.sh"), f'#!/bin/sh\necho "$1" >>"{finished}"\n', 0o755)
    mermaid = os.path.join(root, "tools", "mermaid")
    write(os.path.join(mermaid, "package-lock.json"), "{}\n")
    write(os.path.join(mermaid, "node_modules", ".installed-package-lock.json"), "{}\n")
    apt = os.path.join(root, "apt")
    for folder in ("dpkg", "state/lists/partial", "cache/archives/partial", "log", "sources.list.d"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    write(os.path.join(apt, "dpkg", "status"), "Package: cmake\nStatus: install ok installed\nPriority: optional\n"
          "Section: devel\nInstalled-Size: 1\nMaintainer: none <none@example.org>\nArchitecture: all\n"
          "Version: 1.0\nDescription: installed here\n\n")
    write(os.path.join(apt, "apt.conf"), "".join(f'{key} "{os.path.join(apt, value)}";\n' for key, value in [
        ("Dir::State", "state/"), ("Dir::State::status", "dpkg/status"), ("Dir::Cache", "cache/"),
        ("Dir::Log", "log/"), ("Dir::Etc::SourceList", "sources.list"), ("Dir::Etc::SourceParts", "sources.list.d/")]))
    bin_dir = os.path.join(root, "bin")
    write(os.path.join(bin_dir, "dpkg-query"), "#!/bin/sh\n"
          "for a; do :; done\n[ \"$a\" = cmake ] && exit 1\necho 'install ok installed'\n", 0o755)
    write(os.path.join(bin_dir, "sudo"), '#!/bin/sh\nexec "$@"\n', 0o755)
    row_env = {**env, "PATH": bin_dir + os.pathsep + env["PATH"], "APT_CONFIG": os.path.join(apt, "apt.conf")}
    return apt, finished, row_env


def check_setup_waits_for_locks(work, env):
    """setup.sh, while another install holds a lock of the package
    manager's, waits and says so, and goes on once it is released. The
    apt-get is the real one, run by the real setup.sh; APT_CONFIG, apt's
    own, gives it a status file, lists and cache in a scratch folder, so
    that the locks held are that folder's and the machine's dpkg is never
    touched. There cmake is installed, and a stand-in dpkg-query says it is
    missing, so that setup.sh runs apt-get update and install, which then
    have nothing to do. Each row has a folder of its own, and they run side
    by side."""
    went_on = r"cmake is already the newest version"
    # (what is held, its lock, what setup.sh must say while it waits, and
    # once it is released; {apt} is the row's apt folder); and a source
    # that fails, which is no lock to wait for: setup.sh ends with apt-get
    # update's status
    cases = [
        ("no lock held", None, None, None),
        ("dpkg's frontend lock", "dpkg/lock-frontend",
         r"Waiting for cache lock: Could not get lock {apt}/dpkg/lock-frontend", None),
        ("dpkg's own lock", "dpkg/lock", r"Waiting for cache lock: Could not get lock {apt}/dpkg/lock\.", None),
        ("the package lists' lock", "state/lists/lock",
         r"setup\.sh: waiting, up to \d+ s, for another install to release the package lists: "
         r"{apt}/state/lists/lock\. It is held by process \d+",
         r"setup\.sh: the package lists were released after \d+ s"),
        ("no lock held, a source that fails", None, None, r"E: Failed to fetch file:/nonexistent/"),
        # Held for longer than KESTRELVANE_APT_LOCK_WAIT: the wait ends,
        # saying why, and is never released. apt says it waits only a
        # second or two into its wait, later on a busy machine: its limit
        # here leaves it time to.
        ("dpkg's frontend lock for longer than 5 s", "dpkg/lock-frontend", None,
         r"Waiting for cache lock: .*\nE: Unable to acquire the dpkg frontend lock \({apt}/dpkg/lock-frontend"),
        ("the package lists' lock for longer than 2 s", "state/lists/lock", None,
         r"setup\.sh: the package lists were still locked after 2 s: {apt}/state/lists/lock"),
    ]

    def check_row(number, what, lock, waits, released):
        root = os.path.join(work, "setup-check", str(number))
        apt, finished, row_env = setup_copy(root, env)
        waits, released = [p and p.replace("{apt}", re.escape(apt)) for p in (waits, released)]
        fails = "source that fails" in what
        too_long = "longer than" in what
        write(os.path.join(apt, "sources.list"), "deb [trusted=yes] file:/nonexistent bookworm main\n" if fails else "")
        if too_long:
            row_env["KESTRELVANE_APT_LOCK_WAIT"] = re.search(r"longer than (\d+) s", what).group(1)
        where = f"setup.sh while another install holds {what}" if lock else f"setup.sh, {what}"
        holder = None
        if lock:
            holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, os.path.join(apt, lock)],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if not check(holder.stdout.readline().strip() == "held", f"{where}: the lock was not held"):
                holder.kill()
                return
        setup = subprocess.Popen(["sh", os.path.join(root, "scripts", "setup.sh")], cwd=root, env=row_env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 start_new_session=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(setup.stdout), daemon=True)
        reader.start()
        began = time.monotonic()
        # Until it says it waits, or ends; a setup.sh that does neither in
        # a minute has stopped.
        while waits and not re.search(waits, "".join(lines)) and setup.poll() is None \
                and time.monotonic() - began < 60:
            time.sleep(0.05)
        said = "".join(lines)
        if waits and setup.poll() is not None:
            check(False, f"{where}: ended with {setup.poll()} before the lock was released, without waiting:\n{said}")
        if holder and not too_long:
            holder.stdin.close()
            holder.wait()
        try:
            setup.wait(60)
        except subprocess.TimeoutExpired:
            # With the apt-get it started.
            os.killpg(setup.pid, signal.SIGKILL)
            setup.wait()
            check(False, f"{where}: still ran a minute later, and was ended")
        if holder and too_long:
            holder.stdin.close()
            holder.wait()
        reader.join(5)
        said = "".join(lines)
        expected = 100 if fails or too_long else 0
        check(setup.returncode == expected, f"{where}: exited {setup.returncode}, not {expected}"
                                            f"{', once it was released' if lock and not too_long else ''}:\n{said}")
        if fails or too_long:
            check(not re.search(went_on, said), f"{where}: went on to apt-get install:\n{said}")
        else:
            check(re.search(went_on, said) and sorted(read(finished).split()) == ["i386", "wine10"],
                  f"{where}: did not go on to apt-get install and the private Wines:\n{said}")
        # Still running, the lock held, is waiting; what says so may come
        # late on a busy machine (apt says it a second or two into its
        # wait, and again as it takes the lock), but it must come.
        if waits:
            check(re.search(waits, said), f"{where}: did not say /{waits}/, neither within a minute nor once the "
                                          f"lock was released:\n{said}")
        if released:
            check(re.search(released, said), f"{where}: did not say /{released}/:\n{said}")
        if not lock:
            check(not re.search(r"[Ww]aiting", said), f"{where}: said it waits:\n{said}")

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        for done in [pool.submit(check_row, number, *case) for number, case in enumerate(cases)]:
            done.result()


def check_list(checkout, env, started):
    shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
    status, listed, _ = run(["scripts/test.sh", "--list"], checkout, env, 300)
    if not check(status == 0, f"scripts/test.sh --list exited {status}:\n{listed}"):
        return
    names = set()
    for preset in PRESETS:
        shown = subprocess.run(["ctest", "--preset", preset, "--show-only=json-v1"], cwd=checkout, env=env,
                               stdout=subprocess.PIPE, text=True, check=True).stdout
        names |= {test["name"] for test in json.loads(shown)["tests"]}
    check({"artifact", "docs_links", "e2e_tests.wine64", "fuzz_cmdline"} <= names,
          f"CTest's presets in the copy know only {sorted(names)}")
    lines = {line.split()[0]: line for line in listed.splitlines() if line.strip()}
    for name in sorted(names):
        line = lines.get(name)
        if check(line, f"scripts/test.sh --list left out {name}:\n{listed}"):
            catches = line[len(name):].split(None, 1)
            check(len(catches) == 2 and not catches[1].startswith("(no row") and len(catches[1]) > 20,
                  f"scripts/test.sh --list does not say what {name} catches: {line}")
    check(set(lines) <= names, f"scripts/test.sh --list names what CTest does not know: {sorted(set(lines) - names)}")

    # A NAME that picks nothing: why, the closest names, then the list.
    for wrong, closest in (("no_such_test", None), ("e2e_test.wine46", "e2e_tests.wine64"), ("e2e_(", None)):
        status, said, _ = run(["scripts/test.sh", wrong], checkout, env, 300)
        where = f"scripts/test.sh {wrong}"
        check(status == 2, f"{where} exited {status}, not 2:\n{said}")
        check(f"no test's name matches {wrong}, read as ctest -R reads it" in said, f"{where} did not say why:\n{said}")
        if closest:
            check(re.search(rf"^did you mean {re.escape(closest)}\b.*\?\nThe tests are:$", said, re.M),
                  f"{where} did not name {closest} first:\n{said}")
        for name in sorted(names):
            check(re.search(rf"^{re.escape(name)} ", said, re.M), f"{where} left {name} out of its list:\n{said}")
    status, said, _ = run(["scripts/test.sh", "e2e_("], checkout, env, 300)
    check("ctest: RegularExpression::compile(): Unmatched parentheses." in said,
          f"scripts/test.sh e2e_( did not pass on what CTest said of it:\n{said}")

    # --list NAME: the tests CTest's -R picks (docs_ both docs checks),
    # exactly.
    for pattern, picked in (("docs_", {"docs_links", "docs_diagrams"}), ("^release_(tag|signed)$",
                                                                       {"release_tag", "release_signed"})):
        status, said, _ = run(["scripts/test.sh", "--list", pattern], checkout, env, 300)
        listed = {line.split()[0] for line in said.splitlines() if line.strip()}
        check(status == 0 and listed == picked,
              f"scripts/test.sh --list {pattern} exited {status} and listed {sorted(listed)}, not {sorted(picked)}:\n{said}")

    # A test the Suites table has no row for: listed as such, and --list
    # exits 1.
    page = os.path.join(checkout, "docs", "testing.md")
    text = read(page)
    write(page, re.sub(r"^\| `docs_links` \|.*\n", "", text, flags=re.M))
    status, said, _ = run(["scripts/test.sh", "--list"], checkout, env, 300)
    write(page, text)
    check(status == 1 and re.search(r"^docs_links +win32 +\(no row in docs/testing\.md's Suites table\)$", said, re.M),
          f"scripts/test.sh --list, with no row for docs_links, exited {status}, not 1, or did not say so:\n{said}")
    built = [p for p in ("build/win32/Kestrelvane.exe", "build/win64/Kestrelvane.exe", "build/win32/artifact")
             if os.path.exists(os.path.join(checkout, p))]
    check(not built, f"scripts/test.sh --list or a wrong name built {built}")


def check_test_usage(checkout, env, started):
    """-h and --help print the usage, exit 0 and take no lock; an unknown
    option, --list with more than a NAME, or an empty NAME are refused
    with it, 2."""
    lock = os.path.join(checkout, "build", "run.lock")
    for command, expected, says in ((["-h"], 0, None), (["--help"], 0, None),
                                    (["--bogus"], 2, "unknown option --bogus"),
                                    (["--list", "docs_", "x"], 2, "--list takes one NAME, and no ARGS"),
                                    ([""], 2, "NAME is empty")):
        shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
        if os.path.exists(started):
            os.remove(started)
        status, said, _ = run(["scripts/test.sh", *command], checkout, env, 60)
        where = f"scripts/test.sh {' '.join(command)}"
        check(status == expected, f"{where}: exited {status}, not {expected}:\n{said}")
        check(said.startswith(f"scripts/test.sh: {says}\nusage: " if says else "usage: ") and
              "regular expression" in said and "--list [NAME]" in said, f"{where}: printed no usage:\n{said}")
        check(not os.path.exists(started) and not os.path.exists(lock), f"{where}: took the lock or set up:\n{said}")


def main():
    global SOURCE
    SOURCE, work = sys.argv[1], check_release.own_folder(sys.argv[2])
    checkout = os.path.join(work, "checkout")
    shutil.copytree(SOURCE, checkout, symlinks=True, ignore=lambda d, names: [n for n in names if n in NOT_COPIED])
    started = os.path.join(work, "started")
    write(os.path.join(checkout, "scripts", "setup.sh"),
          f'#!/bin/sh\necho setup.sh >>"{started}"\nexit "${{SETUP_STATUS:-3}}"\n', 0o755)
    # What would build or make a prefix: noted, and failed.
    built = os.path.join(work, "built")
    write(os.path.join(checkout, "scripts", "wine-prefix.sh"), f'#!/bin/sh\necho "wine-prefix.sh $*" >>"{built}"\nexit 3\n', 0o755)
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    cache = os.path.join(work, "cache")
    bin_dir = os.path.join(work, "bin")
    stand_in_df(bin_dir, tmp)
    write(os.path.join(bin_dir, "cmake"), f'''#!/bin/sh
case " $* " in *" --build "*) echo "cmake $*" >>"{built}"; exit 3 ;; esac
exec "{shutil.which("cmake")}" "$@"
''', 0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("KESTRELVANE_RUN_LOCK", "DISPLAY", "KESTRELVANE_DISK_NEED")}
    env.update({"TMPDIR": tmp, "KESTRELVANE_CACHE": cache})
    with_df = {**env, "PATH": bin_dir + os.pathsep + env["PATH"]}

    check_disk_need(checkout, with_df, started, built, tmp, cache)
    check_wine_prefix_full_disk(work, with_df, tmp)
    check_wow64_skip(work, env)
    check_run_command_line(checkout, env, started)
    check_run_exit_codes(work, env)
    check_usages(work, env)
    check_setup_waits_for_locks(work, env)
    check_test_usage(checkout, env, started)
    # The set-up passes, so that --list configures the presets.
    write(os.path.join(checkout, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n", 0o755)
    check_list(checkout, env, started)

    if failures:
        sys.exit("\n".join(failures))
    print("test.sh stopped before building on a disk too small for it, naming need and free space, and went on "
          "where all was made; wine-prefix.sh said the disk was full and did not try again; wine-run skipped "
          "wow64, saying why, only where it cannot run; run.sh refused what is no command line of the program "
          "with its usage, and said what each exit code meant; each script printed its usage for -h and for "
          "too few or wrong arguments; setup.sh waited for each lock of the package manager's, saying so; "
          "test.sh -h printed its usage, an unknown option was refused with it; "
          "--list named every test with what it catches, exited 1 on one without a row, and --list NAME those NAME "
          "picks; a NAME that picks nothing was refused with the closest names")


if __name__ == "__main__":
    main()
