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
  - scripts/run.sh with no arguments prints its usage, exits 2, and builds
    nothing;
  - scripts/test.sh --list names every test of the three presets that
    CTest knows, artifact too, each with what it catches, and exits 1
    when the Suites table lacks one; --list NAME only those NAME picks, as
    CTest's -R reads it; a NAME that picks nothing is refused with the
    closest names and that list, building nothing; -h prints the usage
    without taking the lock, an unknown option is refused with it.
"""
import json
import os
import re
import shutil
import subprocess
import sys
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


def check_run_without_arguments(checkout, env, started):
    for command in (["scripts/run.sh"], ["scripts/run.sh", "--win64"], ["scripts/run.sh", "--i386"]):
        shutil.rmtree(os.path.join(checkout, "build"), ignore_errors=True)
        if os.path.exists(started):
            os.remove(started)
        status, said, _ = run(command, checkout, env, 60)
        where = " ".join(command)
        check(status == 2, f"{where}: exited {status}, not 2:\n{said}")
        check("usage: scripts/run.sh" in said and "COUNT UNIT TEXT" in said, f"{where}: printed no usage:\n{said}")
        check(not os.path.exists(started) and not os.path.exists(os.path.join(checkout, "build")),
              f"{where}: set up or made build/:\n{said}")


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


def check_usage(checkout, env, started):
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
    check_run_without_arguments(checkout, env, started)
    check_usage(checkout, env, started)
    # The set-up passes, so that --list configures the presets.
    write(os.path.join(checkout, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n", 0o755)
    check_list(checkout, env, started)

    if failures:
        sys.exit("\n".join(failures))
    print("test.sh stopped before building on a disk too small for it, naming need and free space, and went on "
          "where all was made; wine-prefix.sh said the disk was full and did not try again; wine-run skipped wow64, saying why, only "
          "where it cannot run; run.sh without "
          "arguments printed its usage and exited 2; test.sh -h printed its usage, an unknown option was refused with it; "
          "--list named every test with what it catches, exited 1 on one without a row, and --list NAME those NAME "
          "picks; a NAME that picks nothing was refused with the closest names")


if __name__ == "__main__":
    main()
