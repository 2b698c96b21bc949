#!/usr/bin/python3
"""The names scripts/test.sh takes, one a line, with what each catches.

    list-tests.py [--near NAME] TESTING_MD PRESET...

The names are CTest's, from each configured preset; what a test catches is
its row in the Suites table of TESTING_MD (docs/testing.md), whose first
cell names it (`release_tag`) or its suite under every runner
(`e2e_tests.<runner>`). A name without a row is listed as such, and the
list then exits 1: the page and the tests have drifted apart. With --near
NAME, a name that picks no test, the names closest to it come first
("did you mean e2e_tests.wine64?").
"""
import difflib
import json
import os
import re
import subprocess
import sys


def catches_table(path):
    """(pattern, catches) for each row of the Suites table."""
    rows, inside = [], False
    with open(path) as f:
        for line in f:
            if line.startswith("## "):
                inside = line.strip() == "## Suites"
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not inside or not line.startswith("|") or len(cells) < 3 or set(cells[0]) <= set("-"):
                continue
            if cells[0] == "test":
                continue
            # A page named in brackets is left out; other links read as
            # their text.
            catches = re.sub(r"\s*\(\[[^]]*\]\([^)]*\)\)", "", cells[2])
            catches = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", catches).replace("`", "")
            for name in re.findall(r"`([^`]+)`", cells[0]):
                pattern = re.escape(name).replace(re.escape("<runner>"), r"[a-z0-9]+")
                rows.append((re.compile(pattern + r"\Z"), catches))
    return rows


def ctest_names(preset):
    said = subprocess.run(["ctest", "--preset", preset, "--show-only=json-v1"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return [test["name"] for test in json.loads(said)["tests"]]


USAGE = "usage: scripts/list-tests.py [--near NAME] TESTING_MD PRESET...: lists the tests of each PRESET with what they catch"


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        return
    args = sys.argv[1:]
    near = None
    if args[:1] == ["--near"] and len(args) > 1:
        near, args = args[1], args[2:]
    if len(args) < 2 or not os.path.isfile(args[0]):
        why = f"no file at {args[0]}" if len(args) >= 2 else "it takes TESTING_MD and a PRESET at least"
        print(f"list-tests.py: {why}\n{USAGE}", file=sys.stderr)
        sys.exit(2)
    rows = catches_table(args[0])
    presets = {}
    for preset in args[1:]:
        for name in ctest_names(preset):
            presets.setdefault(name, []).append(preset)
    if near is not None:
        close = difflib.get_close_matches(near, presets, n=3, cutoff=0.5)
        if close:
            print(f"did you mean {' or '.join(close)}?")
        print("The tests are:")
    missing = 0
    for name, where in presets.items():
        catches = next((c for pattern, c in rows if pattern.match(name)), None)
        if not catches:
            catches = f"(no row in {args[0]}'s Suites table)"
            missing += 1
        print(f"{name:<28} {', '.join(where):<12} {catches}")
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
