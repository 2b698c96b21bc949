#!/usr/bin/python3
"""Check of the SHA-256 that README.md publishes for Kestrelvane.exe.

    check_published_hash.py SOURCE_DIR PRODUCT

README.md gives the hash in exactly one code line of the form

    SHA-256 (Kestrelvane.exe <version>) = <64 lowercase hex digits>

and the check fails unless <version> is the one in CMakeLists.txt's
project(Kestrelvane VERSION ...) and the digits are PRODUCT's SHA-256.
"""
import hashlib
import os
import re
import sys

LINE = re.compile(r"    SHA-256 \(Kestrelvane\.exe (\S+)\) = ([0-9a-f]{64})")


def published(readme):
    """(version, hash) of README.md's one line; exits when there is not one."""
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    # Every line that looks like it must be it: a second or a garbled one
    # would leave a reader two answers.
    candidates = [(number, line) for number, line in enumerate(lines, 1) if "SHA-256 (Kestrelvane.exe" in line]
    if len(candidates) != 1:
        sys.exit(f"{readme} must publish the SHA-256 of Kestrelvane.exe in exactly one line, "
                 f"found {len(candidates)}: {[number for number, _ in candidates]}")
    number, line = candidates[0]
    match = LINE.fullmatch(line)
    if not match:
        sys.exit(f"{readme}:{number} is not of the form "
                 f"'    SHA-256 (Kestrelvane.exe <version>) = <64 lowercase hex digits>': {line!r}")
    return match.groups()


def project_version(source):
    """The version in CMakeLists.txt's project(Kestrelvane VERSION ...); exits when there is none."""
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        project = re.search(r"^project\(Kestrelvane VERSION ([0-9.]+)", f.read(), re.M)
    if not project:
        sys.exit("CMakeLists.txt has no project(Kestrelvane VERSION ...)")
    return project.group(1)


USAGE = "usage: check_published_hash.py SOURCE_DIR PRODUCT"


def main():
    if sys.argv[1:2] in (["-h"], ["--help"]):
        print(USAGE)
        print(__doc__)
        return
    why = (f"it takes two arguments; these are {len(sys.argv) - 1}" if len(sys.argv) != 3 else
           f"no README.md in {sys.argv[1]}" if not os.path.isfile(os.path.join(sys.argv[1], "README.md")) else
           f"no file at {sys.argv[2]}" if not os.path.isfile(sys.argv[2]) else None)
    if why:
        print(f"check_published_hash.py: {why}\n{USAGE}", file=sys.stderr)
        sys.exit(2)
    source, product = sys.argv[1:]
    readme = os.path.join(source, "README.md")
    version, digest = published(readme)
    built = project_version(source)
    with open(product, "rb") as f:
        actual = hashlib.sha256(f.read()).hexdigest()
    wrong = []
    if version != built:
        wrong.append(f"README.md publishes the hash of Kestrelvane.exe {version}, "
                     f"but CMakeLists.txt says this is version {built}")
    if digest != actual:
        wrong.append(f"README.md publishes SHA-256 {digest} for Kestrelvane.exe {version}, "
                     f"but {product} is {actual}")
    if wrong:
        for failure in wrong:
            print("FAIL:", failure)
        sys.exit("README.md's SHA-256 line must be updated in the same commit as what changed the product "
                 "or its version")
    print(f"README.md publishes the SHA-256 of Kestrelvane.exe {version}: {actual}")


if __name__ == "__main__":
    main()
