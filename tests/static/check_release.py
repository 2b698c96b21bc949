#!/usr/bin/python3
"""Check of the release zip as a person on Windows receives it.

    check_release.py SOURCE_DIR PRODUCT WORK_DIR

Runs scripts/release.sh, without KESTRELVANE_RELEASE_URL, into folders
under WORK_DIR: twice from the checkout, under umasks 022 and 077, in time
zones half a day apart and in two locales; once from the tree as git
archive exports it, unpacked inside another checkout, with
SOURCE_DATE_EPOCH set to the commit's time; and once from that export
without SOURCE_DATE_EPOCH. It fails unless the first says that it made no
package manifests and made none, the three zips are the same bytes, the
last run refuses, naming SOURCE_DATE_EPOCH, and leaves no zip, the zip
matches its .sha256 file, and it holds exactly Kestrelvane.exe (the same
bytes as PRODUCT, the file the tests ran), README.txt and LICENSE.txt, the
two text files plain ASCII with Windows line ends and README.txt free of
Markdown.
"""
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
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


def run_release(source, out, builder):
    """(exit code, what release.sh said) of a release from SOURCE into OUT
    by BUILDER: variables of the environment and maybe a umask, with no
    package manifests and no SOURCE_DATE_EPOCH unless BUILDER sets them."""
    # Through the bash on PATH: Windows runs no script by itself, and would
    # find WSL's bash.exe in System32 before MSYS2's. With forward slashes,
    # which bash reads as they are, and with this Python, which has pefile.
    script = os.path.join(source, "scripts", "release.sh")
    builder = dict(builder)
    umask = builder.pop("umask", None)
    env = {name: value for name, value in os.environ.items()
           if name not in ("KESTRELVANE_RELEASE_URL", "SOURCE_DATE_EPOCH")}
    env.update(KESTRELVANE_PYTHON=sys.executable, **builder)
    bash = shutil.which("bash") or "bash"
    command = [bash, script.replace(os.sep, "/"), out.replace(os.sep, "/")]
    if umask:
        command = [bash, "-c", 'umask "$0" && exec "$@"', umask] + command
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def zips_in(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".zip")) if os.path.isdir(folder) else []


def release(source, out, builder):
    """(the zip, what release.sh said) of a release that must succeed."""
    status, said = run_release(source, out, builder)
    if status:
        sys.exit(f"release.sh {out} by {builder} failed with {status}:\n{said}")
    zips = zips_in(out)
    if len(zips) != 1:
        sys.exit(f"release.sh made {zips} in {out}, not one zip")
    return os.path.join(out, zips[0]), said


def entries(path):
    """What Info-ZIP keeps of each file besides its bytes, to name what differs."""
    with zipfile.ZipFile(path) as archive:
        return [f"{i.filename}: time {'-'.join(map(str, i.date_time))} mode {i.external_attr >> 16:o} "
                f"made on {i.create_system} crc {i.CRC:08x}" for i in archive.infolist()]


def check_same_zip(first, second, how):
    """Checks that SECOND, made HOW, is FIRST's bytes, naming what differs."""
    with open(first, "rb") as f:
        first_bytes = f.read()
    with open(second, "rb") as f:
        second_bytes = f.read()
    if first_bytes == second_bytes:
        return
    differ = [f"{a}  /  {b}" for a, b in zip(entries(first), entries(second)) if a != b]
    check(False, f"two releases of the same tree differ: {first} (SHA-256 {hashlib.sha256(first_bytes).hexdigest()})"
                 f" and {second} (SHA-256 {hashlib.sha256(second_bytes).hexdigest()}), made {how}; entries that "
                 f"differ: {differ or 'none, only the compressed bytes or the zip around them'}")


def git(*args, env=None):
    done = subprocess.run(["git", *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode:
        sys.exit(f"git {' '.join(args)} failed with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout.strip()


# The time of the commit of the checkout around the export: 2001-09-09 01:46:40.
OUTER_EPOCH = 1000000000


def export(source, outer):
    """The commit's time, and the tree as git archive exports it, unpacked
    inside OUTER, a checkout of its own whose commit is of another time, as
    when a source tarball is unpacked in someone's project. The tree is the
    working tree's tracked files, so that uncommitted changes are in it as
    they are in the checkout's zips."""
    dated = dict(os.environ, GIT_AUTHOR_NAME="release check", GIT_AUTHOR_EMAIL="check@example.invalid",
                 GIT_COMMITTER_NAME="release check", GIT_COMMITTER_EMAIL="check@example.invalid",
                 GIT_AUTHOR_DATE=f"@{OUTER_EPOCH} +0000", GIT_COMMITTER_DATE=f"@{OUTER_EPOCH} +0000")
    git("init", "-q", outer)
    git("-C", outer, "commit", "-q", "--allow-empty", "-m", "another project", env=dated)
    tree = git("-C", source, "stash", "create", env=dated) or "HEAD"
    archive = subprocess.run(["git", "-C", source, "archive", "--format=tar", tree], stdout=subprocess.PIPE)
    if archive.returncode:
        sys.exit(f"git archive {tree} of {source} failed with {archive.returncode}")
    exported = os.path.join(outer, "kestrelvane")
    with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
        tar.extractall(exported, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    return git("-C", source, "log", "-1", "--format=%ct", "HEAD"), exported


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
    # A maintainer anywhere must rebuild the zip that CI built: neither the
    # builder's umask, nor clock, nor locale may show in it.
    builders = [{"umask": "022", "TZ": "UTC", "LC_ALL": "C"},
                {"umask": "077", "TZ": "NZST-12", "LC_ALL": "C.UTF-8"}]
    first, said = release(source, os.path.join(work, "one"), builders[0])
    second, _ = release(source, os.path.join(work, "two"), builders[1])
    made = sorted(os.listdir(os.path.dirname(first)))
    check(made == sorted([os.path.basename(first), os.path.basename(first) + ".sha256"]),
          f"without KESTRELVANE_RELEASE_URL release.sh made {made}, not only the zip and its .sha256")
    check("no package manifests" in said, f"release.sh did not say that it made no package manifests:\n{said}")
    check_same_zip(first, second, f"from the checkout by {builders[0]} and by {builders[1]}")

    # A source tarball has no history: given the commit's time it makes the
    # same zip, and without it no zip at all, even inside another checkout,
    # whose history is not its own. The refusal goes where a zip already is.
    epoch, exported = export(source, os.path.join(work, "outer"))
    third, _ = release(exported, os.path.join(work, "three"), dict(builders[0], SOURCE_DATE_EPOCH=epoch))
    check_same_zip(first, third, f"from the checkout and from an export with SOURCE_DATE_EPOCH={epoch}")
    status, refused = run_release(exported, os.path.join(work, "three"), builders[0])
    left = zips_in(os.path.join(work, "three"))
    check(status != 0 and "SOURCE_DATE_EPOCH" in refused and not left,
          f"release.sh from an export without SOURCE_DATE_EPOCH, inside another checkout (committed at "
          f"{'-'.join(map(str, time.gmtime(OUTER_EPOCH)[:6]))}), ended with {status}, "
          f"left {left} ({[entries(os.path.join(work, 'three', name)) for name in left]}), and said:\n{refused}")

    with open(first, "rb") as f:
        first_bytes = f.read()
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
    check("building from source" not in readme.lower(),
          "README.txt points to building from source, a section it leaves out, for sources the zip lacks")
    check(b"MIT License" in files.get("LICENSE.txt", b""), "LICENSE.txt is not the licence")

    shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"release zip checked: {', '.join(names)}; sha256 {digest}")


if __name__ == "__main__":
    main()
