#!/usr/bin/python3
"""Check of a signed release: what a person downloading it can trust.

    check_signed_release.py SOURCE_DIR PRODUCT HOST_CONTROL PREFIX WORK_DIR

Makes throwaway self-signed code-signing certificates with openssl in
WORK_DIR and runs scripts/release.sh with one's PKCS#12 file and password.
Fails unless the zip and its .sha256 describe a Kestrelvane.exe that
  - verifies with osslsigncode against that certificate (SHA-256, named
    Kestrelvane), and does not against the other one;
  - is PRODUCT, the file the tests ran, once its signature is removed;
  - passes check_product.py;
  - still runs: started with scripts/wine-run in PREFIX (made by
    scripts/wine-prefix.sh) on $DISPLAY, it shows its box and ends with exit
    code 0 on the Exit command that HOST_CONTROL sends.
A key without a password must sign with the password unset. Then runs
release.sh into the first release's folder with keys it must refuse, and
with a time-stamp server that does not answer: each must stop it with a
message saying what failed, and leave no zip and no .sha256 there. No
output may show the password.
"""
import glob
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import zipfile

import pefile

import check_release
import steps

PASSWORD = "kestrel-test-password-7c1e"
WRONG_PASSWORD = "not-the-password-52ab"
ENTRIES = ["Kestrelvane.exe", "README.txt", "LICENSE.txt"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


# Each command has a limit of its own, not the check as a whole
# (steps.py): a busy machine makes the check take longer, and only a
# command that stops makes it fail, named.
STEP_LIMIT = steps.STEP_LIMIT


def run(command, **options):
    return steps.run_step(command, STEP_LIMIT, **options)


def said(command, done):
    return f"{' '.join(command)} exited with {done.returncode}:\n{done.stdout.rstrip()}"


def must(command, **options):
    """Runs a command that the check cannot go on without."""
    done = run(command, **options)
    if done.returncode:
        sys.exit(said(command, done))
    return done


def make_key(work, name, password):
    """A self-signed code-signing certificate and its PKCS#12 file."""
    cert, private, bundle = (os.path.join(work, name + suffix) for suffix in (".pem", "-key.pem", ".p12"))
    must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
          "-subj", "/CN=Kestrelvane throwaway signer", "-keyout", private, "-out", cert,
          "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"])
    must(["openssl", "pkcs12", "-export", "-inkey", private, "-in", cert, "-out", bundle,
          "-passout", "env:KESTRELVANE_TEST_PASSWORD"], env=dict(os.environ, KESTRELVANE_TEST_PASSWORD=password))
    return cert, bundle


def release(source, out, key, password, extra_env=None):
    """Runs release.sh with the key, and the password unless it is None."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("KESTRELVANE_SIGNING_TIMESTAMP", "KESTRELVANE_SIGNING_PASSWORD")}
    env.update(KESTRELVANE_PYTHON=sys.executable, KESTRELVANE_SIGNING_KEY=key, **(extra_env or {}))
    if password is not None:
        env["KESTRELVANE_SIGNING_PASSWORD"] = password
    command = [os.path.join(source, "scripts", "release.sh"), out]
    done = run(command, env=env)
    for secret in (PASSWORD, WRONG_PASSWORD):
        check(secret not in done.stdout, f"release.sh showed a password in its output:\n{done.stdout}")
    return command, done


def check_signature(signed, cert, other_cert):
    command = ["osslsigncode", "verify", "-CAfile", cert, "-in", signed]
    done = run(command)
    if check(done.returncode == 0, f"the zip's Kestrelvane.exe does not verify against its certificate: "
                                   f"{said(command, done)}"):
        digests = re.findall(r"^Message digest algorithm\s*:\s*(\S+)", done.stdout, re.M)
        check(digests and set(digests) == {"SHA256"},
              f"the signature's digest algorithms are {digests}, expected SHA256: {said(command, done)}")
        check(re.search(r"^\s*Text description\s*:\s*Kestrelvane\s*$", done.stdout, re.M),
              f"the signature does not describe the file as Kestrelvane: {said(command, done)}")
    command = ["osslsigncode", "verify", "-CAfile", other_cert, "-in", signed]
    done = run(command)
    check(done.returncode != 0, f"the zip's Kestrelvane.exe also verifies against another certificate: "
                                f"{said(command, done)}")


def check_without_password(source, work):
    """A key without a password signs with the password left unset."""
    cert, key = make_key(work, "open", "")
    out = os.path.join(work, "release-open")
    command, done = release(source, out, key, None)
    if not check(done.returncode == 0, f"with a key that has no password, the release failed: {said(command, done)}"):
        return
    zips = glob.glob(os.path.join(out, "*.zip"))
    if not check(len(zips) == 1, f"with a key that has no password, release.sh made {zips}, not one zip"):
        return
    signed = os.path.join(work, "open.exe")
    with zipfile.ZipFile(zips[0]) as archive, open(signed, "wb") as f:
        f.write(archive.read("Kestrelvane.exe"))
    command = ["osslsigncode", "verify", "-CAfile", cert, "-in", signed]
    done = run(command)
    check(done.returncode == 0, f"signed with a key that has no password, Kestrelvane.exe does not verify: "
                                f"{said(command, done)}")


def check_unsigned_is_product(signed, product, work):
    """With its signature removed, the signed file is the product.

    Signing may change two fields of the headers, and so may taking the
    signature off: the PE checksum and the certificate table's entry in the
    data directory. They are left out of the comparison. osslsigncode puts
    the signature at an offset that is a multiple of 8, padding the file with
    zeros to get there, and remove-signature leaves that padding; the
    product, a whole number of 512-byte file-alignment units, needs none.
    osslsigncode 2.5 and 2.9 both give back the product's exact bytes: the
    linker already sets the checksum that remove-signature computes again.
    """
    unsigned = os.path.join(work, "unsigned.exe")
    command = ["osslsigncode", "remove-signature", "-in", signed, "-out", unsigned]
    done = run(command)
    if not check(done.returncode == 0, f"could not remove the signature: {said(command, done)}"):
        return
    with open(product, "rb") as f:
        expected = f.read()
    expected += bytes(-len(expected) % 8)
    with open(unsigned, "rb") as f:
        found = f.read()
    header = pefile.PE(data=expected, fast_load=True).OPTIONAL_HEADER
    security = header.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    left_out = [(header.get_field_absolute_offset("CheckSum"), 4), (security.get_file_offset(), 8)]

    def masked(data):
        data = bytearray(data)
        for offset, size in left_out:
            data[offset:offset + size] = bytes(size)
        return bytes(data)

    found, expected = masked(found), masked(expected)
    if found != expected:
        first = next((i for i, (a, b) in enumerate(zip(found, expected)) if a != b), min(len(found), len(expected)))
        failures.append(f"without its signature the zip's Kestrelvane.exe ({len(found)} bytes) is not {product} "
                        f"({len(expected)} bytes, padded to a multiple of 8): first difference at byte {first:#x}")


def check_runs(source, prefix, signed, host_control, work):
    """Under Wine the signed file shows its box and ends with 0 on Exit."""
    folder = os.path.join(work, "wine")
    os.makedirs(folder)
    program_exe = shutil.copy(signed, os.path.join(folder, "Kestrelvane.exe"))
    helper_exe = shutil.copy(host_control, os.path.join(folder, "host-control.exe"))
    wine_run = [os.path.join(source, "scripts", "wine-run"), prefix]
    # Output goes to files, not pipes: the first program in the prefix
    # starts Wine's own services, which keep its output open while they run.
    logs = []

    def start(name, *arguments):
        logs.append(open(os.path.join(folder, name + ".txt"), "w+"))
        return subprocess.Popen(wine_run + list(arguments), stdout=logs[-1], stderr=subprocess.STDOUT), logs[-1]

    def output(log):
        log.seek(0)
        return log.read().rstrip()

    program, program_log = start("program", program_exe, "20", "m", "Signed release")
    try:
        helper, helper_log = start("wait-box", helper_exe, "wait-box", "60")
        # Whichever ends first: the box appears, or the program ends without one.
        # host-control.exe waits 60 s for the box; Wine that never starts it
        # is ended at STEP_LIMIT.
        if steps.wait_first([helper, program], STEP_LIMIT) is None:
            steps.end(helper)
            failures.append(f"neither the signed Kestrelvane.exe nor host-control.exe wait-box ended within "
                            f"{STEP_LIMIT} s; they said:\n{output(program_log)}\n{output(helper_log)}")
            return
        if helper.poll() is None:
            steps.end(helper)
            failures.append(f"the signed Kestrelvane.exe ended with {program.returncode} before showing a box; "
                            f"it said:\n{output(program_log)}")
            return
        if not check(helper.returncode == 0, f"the signed Kestrelvane.exe showed no box: host-control.exe wait-box "
                                             f"exited with {helper.returncode}:\n{output(helper_log)}"):
            return
        helper, helper_log = start("exit", helper_exe, "exit")
        if not check(steps.wait_step(helper, "host-control.exe exit", STEP_LIMIT) == 0,
                     f"could not send the Exit command: host-control.exe exit exited with "
                     f"{helper.returncode}:\n{output(helper_log)}"):
            return
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            failures.append("the signed Kestrelvane.exe did not end within 60 s of its Exit command")
            return
        check(code == 0, f"the signed Kestrelvane.exe ended with {code} on its Exit command, not 0; "
                         f"it said:\n{output(program_log)}")
    finally:
        if program.poll() is None:
            steps.end(program)
        for log in logs:
            log.close()


def check_refused(source, out, key, cert, work):
    """What release.sh must refuse: no release, and a message saying why."""
    # release.sh goes by uname's word that it runs in MSYS2.
    msys = os.path.join(work, "msys-bin")
    os.makedirs(msys)
    with open(os.path.join(msys, "uname"), "w") as f:
        f.write("#!/bin/sh\necho MINGW32_NT-10.0-19045\n")
    os.chmod(os.path.join(msys, "uname"), 0o755)
    # A port on this machine that refuses connections: bound, not listening.
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))
    no_server = "http://127.0.0.1:%d/" % refusing.getsockname()[1]
    cases = [
        # (what, key, password, environment, what the message must say)
        ("a wrong password", key, WRONG_PASSWORD, {}, r"signing Kestrelvane\.exe .*failed"),
        ("a time-stamp server that does not answer", key, PASSWORD, {"KESTRELVANE_SIGNING_TIMESTAMP": no_server},
         r"signing Kestrelvane\.exe .*failed"),
        ("a certificate that is no PKCS#12 file", cert, PASSWORD, {}, r"signing Kestrelvane\.exe .*failed"),
        ("a key file that is not there", os.path.join(work, "missing.p12"), PASSWORD, {},
         r"signing key .*missing\.p12.* is not a readable file"),
        ("a key in MSYS2", key, PASSWORD, {"PATH": msys + os.pathsep + os.environ["PATH"]},
         r"signing is not offered in MSYS2"),
    ]
    with refusing:
        for what, bad_key, password, env, message in cases:
            command, done = release(source, out, bad_key, password, env)
            check(done.returncode != 0, f"with {what}, release.sh succeeded: {said(command, done)}")
            check(re.search(message, done.stdout), f"with {what}, release.sh did not say /{message}/: "
                                                    f"{said(command, done)}")
            left = [os.path.relpath(path, out) for pattern in ("*.zip", "*.sha256")
                    for path in glob.glob(os.path.join(out, "**", pattern), recursive=True)]
            check(not left, f"with {what}, release.sh left {left} in {out}: {said(command, done)}")


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    source, product, host_control, prefix, work = (os.path.abspath(a) for a in sys.argv[1:])
    if not os.environ.get("DISPLAY"):
        sys.exit("no DISPLAY: the signed program must show its box (scripts/test.sh starts Xvfb)")
    if not os.path.exists(os.path.join(prefix, ".kestrelvane-ready")):
        sys.exit(f"{prefix} is not a ready Wine prefix (scripts/wine-prefix.sh makes it; scripts/test.sh does that)")
    work = check_release.own_folder(work)
    cert, key = make_key(work, "signer", PASSWORD)
    other_cert, _ = make_key(work, "other", PASSWORD)

    out = os.path.join(work, "release")
    command, done = release(source, out, key, PASSWORD)
    if done.returncode:
        sys.exit(f"the signed release failed: {said(command, done)}")
    zips = glob.glob(os.path.join(out, "*.zip"))
    if len(zips) != 1:
        sys.exit(f"release.sh made {zips} in {out}, not one zip")
    with open(zips[0], "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(zips[0] + ".sha256") as f:
        listed = f.read().split()
    check(listed == [digest, os.path.basename(zips[0])],
          f"{zips[0]}.sha256 says {listed}, the zip is {digest} {os.path.basename(zips[0])}")
    with zipfile.ZipFile(zips[0]) as archive:
        check(archive.namelist() == ENTRIES, f"the zip holds {archive.namelist()}, expected {ENTRIES}")
        signed = os.path.join(work, "Kestrelvane.exe")
        with open(signed, "wb") as f:
            f.write(archive.read("Kestrelvane.exe"))

    check_signature(signed, cert, other_cert)
    check_unsigned_is_product(signed, product, work)
    command = [sys.executable, os.path.join(source, "tests", "static", "check_product.py"), signed]
    done = run(command)
    check(done.returncode == 0, f"the signed file fails the product's static check: {said(command, done)}")
    check_runs(source, prefix, signed, host_control, work)
    check_without_password(source, work)
    check_refused(source, out, key, cert, work)

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print(f"signed release checked: verifies, is the product without its signature, runs, "
          f"and what it must refuse leaves no zip; zip sha256 {digest}")


if __name__ == "__main__":
    main()
