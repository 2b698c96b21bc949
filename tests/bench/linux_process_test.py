#!/usr/bin/python3
"""The benchmark's finding of a program's Linux process (bench.py's
linux_pid), on real Linux processes started here whose command lines have
the words Wine's would: the probe's token first, as under wine64, or after
an emulator's and a loader's words, as under qemu. Exactly one process that
carries the token is found, at once, also when it shows only after the
finding began; two that carry it stop the benchmark at once, naming both
with their command lines; none, or only words that begin or end with the
token, stop it saying that none has it, once its limit is out. Exits 1
naming every row that came back otherwise."""
import os
import secrets
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

PROGRAM = "Kestrelvane"
# Where the answer is there at once: long, so that a finding that waits
# it out is told from one that does not.
FOUND_LIMIT = 30
# Where no process has the token: the answer comes only at the limit.
NONE_LIMIT = 1
WINE64 = ["{token}", "3600", "s", "Time for a break"]
QEMU = ["/usr/bin/qemu-i386", "/usr/lib/wine/wine", "{token}", "3600", "s", "Time for a break"]

# (what, the command lines of the processes started, the one of them that
# must be found or "two" or "none", seconds after the finding began that
# the processes start)
ROWS = [
    ("one, the token first, as under wine64", [WINE64], 0, 0),
    ("one, the token after the emulator's and the loader's words, as under qemu", [QEMU], 0, 0),
    ("one beside words that begin or end with the token, or hold it with a blank",
     [["{token}0", "3600"], ["x{token}", "3600"], ["{token} 3600"], WINE64], 3, 0),
    ("one that shows after the finding began", [WINE64], 0, 0.5),
    ("two of one program, as from two runs given one token", [WINE64, QEMU], "two", 0),
    ("none", [], "none", 0),
    ("only words that begin or end with the token", [["{token}0", "3600"], ["x{token}"]], "none", 0),
]


def command_line(words):
    """WORDS with "-c" and the script that keeps a shell waiting for its
    input after the first: the command line of a shell named WORDS[0]."""
    return [words[0], "-c", "read line"] + words[1:]


def start(words):
    """The process, once its command line shows in /proc: Popen returns as
    soon as the exec has begun, and on a busy machine the new program's
    words show a moment later, so a finding that looked at once could miss
    it and pass a row of two."""
    process = subprocess.Popen(command_line(words), executable="/bin/sh", stdin=subprocess.PIPE)
    wanted = "\0".join(command_line(words)).encode() + b"\0"
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{process.pid}/cmdline", "rb") as f:
                if f.read() == wanted:
                    return process
        except OSError:
            pass
        time.sleep(0.01)
    process.kill()
    process.wait()
    sys.exit(f"the process of {command_line(words)} did not show its command line within 30 s")


def check(what, lines, expected, delay):
    """What is wrong with the row, or None."""
    token = f"bench-test-L{os.getpid()}-{secrets.token_hex(8)}"
    lines = [[word.format(token=token) for word in line] for line in lines]
    limit = NONE_LIMIT if expected == "none" else FOUND_LIMIT
    processes = []
    answer = []

    def find():
        try:
            answer.append(("pid", bench.linux_pid(PROGRAM, token, limit)))
        except SystemExit as stopped:
            answer.append(("stopped", str(stopped.code)))

    try:
        if not delay:
            processes += [start(line) for line in lines]
        started = time.monotonic()
        finding = threading.Thread(target=find, daemon=True)
        finding.start()
        if delay:
            time.sleep(delay)
            processes += [start(line) for line in lines]
        # A known answer comes well before the limit; none, soon after it.
        bound = limit / 2 if expected != "none" else limit * 5 + 2
        finding.join(started + bound - time.monotonic())
        took = time.monotonic() - started
        if not answer:
            return f"{what}: still looking after {took:.1f} s, its limit {limit} s"
        how, said = answer[0]
        if expected in ("two", "none"):
            if how != "stopped":
                return f"{what}: found process {said} in {took:.1f} s, instead of stopping"
            named = [f"{p.pid}: {' '.join(command_line(line))}" for p, line in zip(processes, lines)]
            must_say = ([f"{PROGRAM}: its Linux process: 2 Linux processes have {token}"] + named
                        if expected == "two" else [f"{PROGRAM}: its Linux process: no Linux process has {token}"])
            missing = [words for words in must_say if words not in said]
            if missing:
                return f"{what}: stopped in {took:.1f} s saying {said!r}, which lacks {missing}"
            if expected == "none" and took < limit:
                return f"{what}: stopped after {took:.1f} s, before its limit of {limit} s: {said!r}"
            print(f"{what}: stopped in {took:.1f} s: {said}")
            return None
        wanted = processes[expected].pid
        if how != "pid" or said != wanted:
            return (f"{what}: came back with {said!r} in {took:.1f} s, not process {wanted} "
                    f"({' '.join(command_line(lines[expected]))})")
        print(f"{what}: found {wanted} in {took:.2f} s")
        return None
    finally:
        for process in processes:
            process.kill()
            process.wait()


USAGE = "usage: tests/bench/linux_process_test.py: checks bench.py's finding of a Linux process; it takes no arguments"


def main():
    if sys.argv[1:] in (["-h"], ["--help"]):
        print(USAGE)
        return 0
    if sys.argv[1:]:
        print(f"linux_process_test.py: it takes no arguments: {' '.join(sys.argv[1:])}\n{USAGE}", file=sys.stderr)
        return 2
    wrong = [problem for problem in (check(*row) for row in ROWS) if problem]
    for problem in wrong:
        print(problem)
    print(f"{len(ROWS) - len(wrong)} of {len(ROWS)} findings as expected")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
