#!/usr/bin/python3
"""Check of the release zip as a person on Windows receives it.

    check_release.py SOURCE_DIR PRODUCT WORK_DIR

Runs scripts/release.sh twice, into two folders under WORK_DIR, without
KESTRELVANE_RELEASE_URL, in time zones half a day apart and in two locales,
and fails unless it says that it made no package manifests and made none,
both zips are the same bytes, each matches its .sha256 file, and the zip
holds exactly Kestrelvane.exe (the same bytes as
PRODUCT, the file the tests ran), README.txt and LICENSE.txt, the two text
files plain ASCII with Windows line ends and README.txt free of Markdown.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile

ENTRIES = ["Kestrelvane.exe", "README.txt", "LICENSE.txt"]
# What a user of the zip needs to find in README.txt.
README_MUST_SAY = [
    "Kestrelvane <count> <unit> <text>",
    "taskkill /im Kestrelvane.exe",
    "shell:startup",
    "start \"\" /wait Kestrelvane.exe",
    "certutil -hashfile",
    "Get-FileHash",
    "deleting the file",
    "SHA-256 (Kestrelvane.exe",
    "Get-AuthenticodeSignature",
    "gh attestation verify",
]
MARKDOWN = [("`", "a backtick"), ("|---", "a table rule"), ("](", "a link"), ("![", "a picture"),
            ("**", "bold marks")]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def release(source, out, extra_env=None):
    """(the zip, what release.sh said) of a release into OUT, with no
    package manifests unless EXTRA_ENV asks for them."""
    # Through the bash on PATH: Windows runs no script by itself, and would
    # find WSL's bash.exe in System32 before MSYS2's. With forward slashes,
    # which bash reads as they are, and with this Python, which has pefile.
    script = os.path.join(source, "scripts", "release.sh")
    env = {name: value for name, value in os.environ.items() if name != "KESTRELVANE_RELEASE_URL"}
    env.update(KESTRELVANE_PYTHON=sys.executable, **(extra_env or {}))
    done = subprocess.run([shutil.which("bash") or "bash", script.replace(os.sep, "/"), out.replace(os.sep, "/")],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode:
        sys.exit(f"release.sh {out} failed with {done.returncode}:\n{done.stdout}")
    zips = [name for name in os.listdir(out) if name.endswith(".zip")]
    if len(zips) != 1:
        sys.exit(f"release.sh made {zips} in {out}, not one zip")
    return os.path.join(out, zips[0]), done.stdout


def check_text(name, data):
    lone = re.search(rb"(?<!\r)\n|\r(?!\n)", data)
    check(lone is None, f"{name}: a line end that is not CRLF at byte {lone.start() if lone else 0}")
    check(data.endswith(b"\r\n"), f"{name}: the last line has no CRLF")
    odd = sorted({b for b in data if not (32 <= b < 127 or b in (13, 10))})
    check(not odd, f"{name}: bytes that are not plain ASCII text: {odd[:10]}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, product, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    # A maintainer anywhere must rebuild the zip that CI built: the file
    # times inside it must not follow the builder's clock.
    builders = [{"TZ": "UTC", "LC_ALL": "C"}, {"TZ": "NZST-12", "LC_ALL": "C.UTF-8"}]
    first, said = release(source, os.path.join(work, "one"), builders[0])
    second, _ = release(source, os.path.join(work, "two"), builders[1])
    made = sorted(os.listdir(os.path.dirname(first)))
    check(made == sorted([os.path.basename(first), os.path.basename(first) + ".sha256"]),
          f"without KESTRELVANE_RELEASE_URL release.sh made {made}, not only the zip and its .sha256")
    check("no package manifests" in said, f"release.sh did not say that it made no package manifests:\n{said}")

    with open(first, "rb") as f:
        first_bytes = f.read()
    with open(second, "rb") as f:
        second_bytes = f.read()
    check(second_bytes == first_bytes,
          f"two releases of the same tree differ: {first} (SHA-256 {hashlib.sha256(first_bytes).hexdigest()}, "
          f"{builders[0]}) and {second} (SHA-256 {hashlib.sha256(second_bytes).hexdigest()}, {builders[1]})")
    with open(first + ".sha256") as f:
        listed = f.read().split()
    digest = hashlib.sha256(first_bytes).hexdigest()
    check(listed == [digest, os.path.basename(first)],
          f"{first}.sha256 says {listed}, the zip is {digest} {os.path.basename(first)}")

    with zipfile.ZipFile(first) as archive:
        names = archive.namelist()
        check(names == ENTRIES, f"the zip holds {names}, expected {ENTRIES}")
        files = {name: archive.read(name) for name in names}
    with open(product, "rb") as f:
        check(files.get("Kestrelvane.exe") == f.read(),
              f"the zip's Kestrelvane.exe is not the same bytes as {product}")
    for name in ("README.txt", "LICENSE.txt"):
        if name in files:
            check_text(name, files[name])
    readme = files.get("README.txt", b"").decode("ascii", "replace")
    for phrase in README_MUST_SAY:
        check(phrase in readme, f"README.txt does not say {phrase!r}")
    for mark, what in MARKDOWN:
        check(mark not in readme, f"README.txt holds {what} ({mark!r}): Markdown left in plain text")
    check("scripts/" not in readme, "README.txt holds the build commands, which need the sources")
    check(b"MIT License" in files.get("LICENSE.txt", b""), "LICENSE.txt is not the licence")

    shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"release zip checked: {', '.join(names)}; sha256 {digest}")


if __name__ == "__main__":
    main()
