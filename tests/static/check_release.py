#!/usr/bin/python3
"""Check of the release zip as a person on Windows receives it.

    check_release.py SOURCE_DIR PRODUCT WORK_DIR

Runs scripts/release.sh, without KESTRELVANE_RELEASE_URL, into folders
under WORK_DIR: twice from the checkout, under umasks 022 and 077, in time
zones half a day apart and in two locales. It fails unless the first says
that it made no package manifests and made none, the zips are the same
bytes, the zip matches its .sha256 file, no entry carries a field of its
builder (extra fields: uid, gid, extended times) and every entry's time is
the commit's, and it holds exactly Kestrelvane.exe (the same bytes as
PRODUCT, the file the tests ran), README.txt and LICENSE.txt, the two text
files plain ASCII with Windows line ends and README.txt free of Markdown.

Then, on scratch copies of the tree as git archive exports it, unpacked
inside another checkout beside files of the user's, with SOURCE_DATE_EPOCH
set to the commit's time, the OUT_DIRs that release.sh must refuse: the
checkout as ".", its parent as "..", a link to the checkout, folders
holding a user's file, only a hidden file, a link named like the zip or a
release of another version, and an empty home folder, also with HOME
ending in "/", holding "..", through a link and relative to the caller;
and release addresses that cannot be a download: each that
docs/releasing.md names (not https://, the placeholder's host "...",
localhost, an IP address, <owner> or a blank in the path, a part that is
only dots, no closing /). Each must end non-zero, naming why, with every file and
folder of the scratch copy as it was. A relative OUT_DIR given from a
subfolder, with KESTRELVANE_RELEASE_URL, must land there, holding the
release and its manifests, the zip the checkout's bytes; a rerun into it
without the URL must leave only the new zip and .sha256; a run without
SOURCE_DATE_EPOCH must refuse, naming it, and leave no zip. A folder beside
the checkout whose name begins the checkout's must take a release. Those
that succeed must change nothing outside their OUT_DIR. A run whose Python
fails on the built program must leave none of the folders it made.
"""
import hashlib
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

import steps

ENTRIES = ["Kestrelvane.exe", "README.txt", "LICENSE.txt"]
# What a user of the zip needs to find in README.txt.
README_MUST_SAY = [
    "Kestrelvane COUNT UNIT TEXT",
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


# Each run of release.sh, and of git, has a limit of its own, not the
# check as a whole (steps.py): a busy machine makes the check take longer,
# and only a run that stops makes it fail, named.
RUN_LIMIT = 600


def run_release(source, out, builder, cwd=None):
    """(exit code, what release.sh said) of a release from SOURCE into OUT,
    as given in the folder CWD, by BUILDER: variables of the environment and
    maybe a umask, with no package manifests and no SOURCE_DATE_EPOCH unless
    BUILDER sets them."""
    # Through the bash on PATH: Windows runs no script by itself, and would
    # find WSL's bash.exe in System32 before MSYS2's. With forward slashes,
    # which bash reads as they are, and with this Python, which has pefile.
    script = os.path.join(source, "scripts", "release.sh")
    builder = dict(builder)
    umask = builder.pop("umask", None)
    env = {name: value for name, value in os.environ.items()
           if name not in ("KESTRELVANE_RELEASE_URL", "SOURCE_DATE_EPOCH")}
    env.update({"KESTRELVANE_PYTHON": sys.executable, **builder})
    bash = shutil.which("bash") or "bash"
    command = [bash, script.replace(os.sep, "/"), out.replace(os.sep, "/")]
    if umask:
        command = [bash, "-c", 'umask "$0" && exec "$@"', umask] + command
    done = steps.run_step(command, RUN_LIMIT, env=env, cwd=cwd)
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
    done = steps.run_step(["git", *args], RUN_LIMIT, env=env, stderr=subprocess.PIPE)
    if done.returncode:
        sys.exit(f"git {' '.join(args)} failed with {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout.strip()


# The time of the commit of the checkout around the export: 2001-09-09 01:46:40.
OUTER_EPOCH = 1000000000
# Where the manifests of a release would be downloaded from.
RELEASE_URL = "https://example.invalid/releases/download/v{}/"
# A file of the user's, put beside and inside a scratch copy of the tree.
USERS_FILE = "notes.txt"


def export(source):
    """The commit's time, and the tree as git archive exports it: the
    working tree's tracked files, so that uncommitted changes are in it as
    they are in the checkout's zips."""
    dated = dict(os.environ, GIT_AUTHOR_NAME="release check", GIT_AUTHOR_EMAIL="check@example.invalid",
                 GIT_COMMITTER_NAME="release check", GIT_COMMITTER_EMAIL="check@example.invalid")
    tree = git("-C", source, "stash", "create", env=dated) or "HEAD"
    archive = steps.run_step(["git", "-C", source, "archive", "--format=tar", tree], RUN_LIMIT, stderr=None,
                             text=False)
    if archive.returncode:
        sys.exit(f"git archive {tree} of {source} failed with {archive.returncode}")
    return git("-C", source, "log", "-1", "--format=%ct", "HEAD"), archive.stdout


def scratch(source, archive, outer):
    """A scratch copy of the tree, unpacked from ARCHIVE inside OUTER, a
    checkout of its own whose commit is of another time, as when a source
    tarball is unpacked in someone's project; with a file of the user's in
    each. Returns the copy's folder."""
    dated = dict(os.environ, GIT_AUTHOR_NAME="release check", GIT_AUTHOR_EMAIL="check@example.invalid",
                 GIT_COMMITTER_NAME="release check", GIT_COMMITTER_EMAIL="check@example.invalid",
                 GIT_AUTHOR_DATE=f"@{OUTER_EPOCH} +0000", GIT_COMMITTER_DATE=f"@{OUTER_EPOCH} +0000")
    git("init", "-q", outer)
    git("-C", outer, "commit", "-q", "--allow-empty", "-m", "another project", env=dated)
    exported = os.path.join(outer, "kestrelvane")
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        tar.extractall(exported, **({"filter": "data"} if hasattr(tarfile, "data_filter") else {}))
    # The set-up that release.sh runs would install the docs' diagram tool
    # into the copy, a minute's work: the checkout's, installed by the
    # releases made there, serves.
    installed = os.path.join(source, "tools", "mermaid", "node_modules")
    if os.path.isdir(installed):
        try:
            os.symlink(installed, os.path.join(exported, "tools", "mermaid", "node_modules"), target_is_directory=True)
        except OSError:
            pass
    for folder in (outer, exported):
        with open(os.path.join(folder, USERS_FILE), "w") as f:
            f.write("the user's own words\n")
    return exported


def snapshot(top, folder_times=True):
    """Every file, link and folder under TOP, TOP included: what it is, and
    a file's size, SHA-256 and time of change, and a folder's too unless
    FOLDER_TIMES is false (a folder made and removed inside changes its
    parent's)."""
    found = {}
    for folder, folders, files in os.walk(top):
        for name in [None] + folders + files:
            path = folder if name is None else os.path.join(folder, name)
            if name is None and folder != top:
                continue
            info = os.lstat(path)
            where = os.path.relpath(path, top)
            if stat.S_ISLNK(info.st_mode):
                found[where] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[where] = ("folder", info.st_mtime_ns if folder_times else None)
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                found[where] = ("file", info.st_size, digest, info.st_mtime_ns)
    return found


def changes(before, after):
    """What differs between two snapshots, the first few named."""
    differ = [f"{'gone' if where not in after else 'new' if where not in before else 'changed'}: {where}"
              for where in sorted(set(before) | set(after)) if before.get(where) != after.get(where)]
    return differ[:8] + ([f"and {len(differ) - 8} more"] if len(differ) > 8 else [])


# Each extra field ID that Info-ZIP or another zip program may write, with
# what it holds: each is of the builder, not of the files.
EXTRA_FIELDS = {0x5455: "UT: extended times", 0x5855: "UX: times and the builder's uid and gid",
                0x7855: "Ux: the builder's uid and gid", 0x7875: "ux: the builder's uid and gid",
                0x000d: "PKWARE Unix: times, uid and gid", 0x000a: "NTFS: times"}


def builder_fields(path, epoch):
    """What of each entry of the zip at PATH depends on who built it: any
    extra field, in the central directory or the entry's local header, and
    a time other than EPOCH's (in UTC, rounded up to Zip's two seconds)."""
    with open(path, "rb") as f:
        data = f.read()
    expected = time.gmtime((int(epoch) + 1) & ~1)[:6]
    found = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            name_size, extra_size = struct.unpack_from("<HH", data, info.header_offset + 26)
            local = data[info.header_offset + 30 + name_size:info.header_offset + 30 + name_size + extra_size]
            for where, extra in (("central directory", info.extra), ("local header", local)):
                at = 0
                while at < len(extra):
                    field, size = struct.unpack_from("<HH", extra, at) if at + 4 <= len(extra) else (None, 0)
                    what = EXTRA_FIELDS.get(field, "unknown") if field is not None else "a truncated field"
                    found.append(f"{info.filename}: extra field {field or 0:#06x} ({what}) in its {where}")
                    at += 4 + size
            if info.date_time != expected:
                found.append(f"{info.filename}: time {info.date_time}, not the commit's {expected} (UTC)")
    return found


# What marks a folder that a check made for its run.
MADE_BY_CHECK = ".made-by-check"


def own_folder(given):
    """A new folder of the check's own inside GIVEN (made if absent), for
    one run. The check deletes only what it made: the folders of its
    earlier runs there, known by their mark, never GIVEN or anything else
    in it."""
    os.makedirs(given, exist_ok=True)
    for entry in os.listdir(given):
        earlier = os.path.join(given, entry)
        if not os.path.islink(earlier) and os.path.isfile(os.path.join(earlier, MADE_BY_CHECK)):
            shutil.rmtree(earlier, ignore_errors=True)
    folder = tempfile.mkdtemp(prefix="run-", dir=given)
    open(os.path.join(folder, MADE_BY_CHECK), "w").close()
    return folder


def check_out_dirs(source, archive, epoch, work, first):
    """The OUT_DIRs that release.sh must refuse, before it builds, leaving
    every file as it was; and one given relative to a subfolder, made,
    then made again."""
    version = re.search(r"Kestrelvane-(.+)-win32\.zip$", first).group(1)
    other = "Kestrelvane-{}-win32.zip".format("0.9.0" if version != "0.9.0" else "0.8.0")
    dated = {"SOURCE_DATE_EPOCH": epoch}
    # Were the home folder not refused, the set-up would look there for the
    # private Wines: it is shown where they are.
    cache = os.environ.get("KESTRELVANE_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "kestrelvane")
    home = {"KESTRELVANE_CACHE": cache}
    placeholder = f"https://.../releases/download/v{version}/"
    refusals = [
        # (what, the caller's folder in the scratch copy, OUT_DIR, more
        # environment, in which {outer} is the scratch copy's parent, what
        # the message must say)
        ("the checkout as .", "kestrelvane", ".", {}, r"is the checkout"),
        ("the checkout's parent as ..", "kestrelvane", "..", {}, r"holds the checkout"),
        ("a link to the checkout", ".", "link", {}, r"is the checkout"),
        ("a folder holding the user's file", ".", "papers", {}, rf"holds {USERS_FILE}"),
        ("a folder holding only a hidden file", ".", "hidden", {}, r"holds \.keep,"),
        ("a folder holding a release of another version", ".", "old", {}, rf"holds {re.escape(other)}"),
        ("a folder holding a link named like the release's zip", ".", "linked", {},
         rf"holds {re.escape(os.path.basename(first))},"),
        ("a folder holding a build folder of the user's", ".", "project", {}, r"holds build,"),
        ("the home folder, even empty", ".", "home", dict(home, HOME="{outer}/home"), r"is the home folder"),
        ("the home folder, HOME ending in /", ".", "home", dict(home, HOME="{outer}/home/"), r"is the home folder"),
        ("the home folder, HOME through ..", ".", "home", dict(home, HOME="{outer}/kestrelvane/../home"),
         r"is the home folder"),
        ("the home folder, HOME a link to it", ".", "home", dict(home, HOME="{outer}/home-link"),
         r"is the home folder"),
        ("the home folder, HOME relative to the caller's folder", ".", "home", dict(home, HOME="home"),
         r"is the home folder"),
        # The manifests' address, before OUT_DIR is made.
        ("the docs' placeholder address", ".", "new", {"KESTRELVANE_RELEASE_URL": placeholder},
         r"KESTRELVANE_RELEASE_URL https://\.\.\./\S* cannot be where the zip is downloaded from: "
         r"its host '\.\.\.' is not a name"),
        ("an http:// address", ".", "new", {"KESTRELVANE_RELEASE_URL": "http" + RELEASE_URL[5:].format(version)},
         r"does not start with https://"),
        ("an address without the / that ends a folder", ".", "new",
         {"KESTRELVANE_RELEASE_URL": RELEASE_URL.format(version).rstrip("/")}, r"does not end with /"),
        ("an address with <owner> left in it", ".", "new",
         {"KESTRELVANE_RELEASE_URL": f"https://github.com/<owner>/kestrelvane/releases/download/v{version}/"},
         r"its path '/<owner>/\S*' holds characters"),
        ("an address with ... for a part", ".", "new",
         {"KESTRELVANE_RELEASE_URL": f"https://github.com/.../releases/download/v{version}/"},
         r"its path '/\.\.\./\S*' has a part that is only dots"),
        ("an address on localhost", ".", "new",
         {"KESTRELVANE_RELEASE_URL": f"https://localhost/releases/download/v{version}/"},
         r"its host 'localhost' is not a name"),
        ("an address on an IP address", ".", "new",
         {"KESTRELVANE_RELEASE_URL": f"https://192.0.2.7/releases/download/v{version}/"},
         r"its host '192\.0\.2\.7' is not a name"),
        ("an address with a blank in its path", ".", "new",
         {"KESTRELVANE_RELEASE_URL": f"https://example.org/my releases/v{version}/"},
         r"its path '/my releases/\S*' holds characters"),
    ]
    for index, (what, caller, out, env, message) in enumerate(refusals):
        outer = os.path.join(work, f"refused-{index}")
        scratch(source, archive, outer)
        os.makedirs(os.path.join(outer, "papers"))
        shutil.copy(os.path.join(outer, USERS_FILE), os.path.join(outer, "papers"))
        os.makedirs(os.path.join(outer, "hidden"))
        with open(os.path.join(outer, "hidden", ".keep"), "w"):
            pass
        os.makedirs(os.path.join(outer, "old"))
        for name in (other, other + ".sha256",
                     os.path.basename(first), os.path.basename(first) + ".sha256"):
            shutil.copy(first, os.path.join(outer, "old", name))
        os.makedirs(os.path.join(outer, "home"))
        os.makedirs(os.path.join(outer, "project", "build"))
        shutil.copy(os.path.join(outer, USERS_FILE), os.path.join(outer, "project", "build"))
        os.makedirs(os.path.join(outer, "linked"))
        try:
            os.symlink("kestrelvane", os.path.join(outer, "link"), target_is_directory=True)
            os.symlink("home", os.path.join(outer, "home-link"), target_is_directory=True)
            os.symlink(os.path.join("..", USERS_FILE), os.path.join(outer, "linked", os.path.basename(first)))
        except OSError as error:
            if "link" in out or "link" in env.get("HOME", ""):
                print(f"skipped, {what}: this system makes no links: {error}")
                continue
        env = {name: value.format(outer=outer.replace(os.sep, "/")) for name, value in env.items()}
        before = snapshot(outer)
        status, said = run_release(os.path.join(outer, "kestrelvane"), out, dict(dated, **env),
                                   cwd=os.path.join(outer, caller))
        differ = changes(before, snapshot(outer))
        check(status != 0 and re.search(message, said) and not differ,
              f"release.sh {out} from {caller}/ ({what}) ended with {status}, changed "
              f"{differ or 'nothing'}, and said, not /{message}/:\n{said}")

    # A relative OUT_DIR is the caller's, not the checkout's; a rerun into
    # it leaves only its own release; nothing outside it changes.
    outer = os.path.join(work, "made")
    exported = scratch(source, archive, outer)
    caller = os.path.join(exported, "docs")
    out = os.path.join(caller, "release")
    for what, env, made in [
            ("with KESTRELVANE_RELEASE_URL", {"KESTRELVANE_RELEASE_URL": RELEASE_URL.format(version)},
             ["Ambertide.Kestrelvane.installer.yaml", "Ambertide.Kestrelvane.locale.en-US.yaml",
              "Ambertide.Kestrelvane.yaml"]),
            ("again, into its own output, without KESTRELVANE_RELEASE_URL", {}, [])]:
        before = snapshot(outer)
        status, said = run_release(exported, "release", dict(dated, **env), cwd=caller)
        after = snapshot(outer)
        inside = os.path.relpath(out, outer)
        differ = changes(*({where: seen for where, seen in shot.items()
                            if seen[0] != "folder" and not (where + os.sep).startswith(inside + os.sep)}
                           for shot in (before, after)))
        check(not differ, f"release.sh from {caller} {what} changed what is not its own: {differ}")
        if not check(status == 0, f"release.sh release from {caller} {what} failed with {status}:\n{said}"):
            return
        expected = sorted([os.path.basename(first), os.path.basename(first) + ".sha256"] + made +
                          (["kestrelvane.json"] if made else []))
        found = sorted(os.listdir(out)) if os.path.isdir(out) else "no such folder"
        check(found == expected, f"release.sh release from {caller} {what} left {found} in {out}, "
                                 f"not {expected}")
        stray = os.path.join(exported, "release")
        check(not os.path.exists(stray), f"release.sh release from {caller} {what} made {stray}, "
                                         f"in the checkout, not where it was called")
        if os.path.exists(os.path.join(out, os.path.basename(first))):
            check_same_zip(first, os.path.join(out, os.path.basename(first)),
                           f"from the checkout and from an export with SOURCE_DATE_EPOCH={epoch} {what}")

    # Without SOURCE_DATE_EPOCH, an export has no time for the zip's files,
    # even inside another checkout, whose history is not its own. The
    # refusal goes where a zip already is.
    status, refused = run_release(exported, "release", {}, cwd=caller)
    left = zips_in(out)
    check(status != 0 and "SOURCE_DATE_EPOCH" in refused and not left,
          f"release.sh from an export without SOURCE_DATE_EPOCH, inside another checkout (committed at "
          f"{'-'.join(map(str, time.gmtime(OUTER_EPOCH)[:6]))}), ended with {status}, "
          f"left {left} ({[entries(os.path.join(out, name)) for name in left]}), and said:\n{refused}")

    # A folder beside the checkout whose name begins the checkout's is not
    # above it: the release goes there.
    sibling = "kestrel"
    before = snapshot(outer, folder_times=False)
    status, said = run_release(exported, sibling, dated, cwd=outer)
    found = sorted(os.listdir(os.path.join(outer, sibling))) if os.path.isdir(os.path.join(outer, sibling)) else []
    expected = sorted([os.path.basename(first), os.path.basename(first) + ".sha256"])
    differ = changes(before, {where: seen for where, seen in snapshot(outer, folder_times=False).items()
                              if not where.startswith(sibling + os.sep)})
    check(status == 0 and found == expected and differ == [f"new: {sibling}"],
          f"release.sh {sibling}, beside the checkout {os.path.basename(exported)}, ended with {status}, "
          f"left {found} there, not {expected}, changed {differ} beside it, and said:\n{said}")

    # A run that fails after it has built into folders it had to make
    # removes them. Its Python, which checks the built program, fails.
    failing = os.path.join(work, "failing-python")
    with open(failing, "w") as f:
        f.write('#!/bin/sh\necho "a Python that fails, given $*" >&2\nexit 1\n')
    os.chmod(failing, 0o755)
    before = snapshot(outer, folder_times=False)
    status, said = run_release(exported, "new/release", dict(dated, KESTRELVANE_PYTHON=failing), cwd=outer)
    differ = changes(before, snapshot(outer, folder_times=False))
    check(status != 0 and re.search(r"given \S*check_product\.py \S*new/release/build/Kestrelvane\.exe", said)
          and not differ,
          f"release.sh new/release, whose Python fails on the built program, ended with {status}, left "
          f"{differ or 'nothing'} behind, and said, not that the Python was given the built program:\n{said}")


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
    work = own_folder(work)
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

    epoch, archive = export(source)
    found = builder_fields(first, epoch)
    check(not found, f"entries of the zip carry what depends on who built it: {found}")
    check_out_dirs(source, archive, epoch, work, first)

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
