"""How the long checks run each of their long steps (a run of release.sh,
a build, git, a program under Wine): each with a limit of its own, not the
check as a whole, so that a busy machine makes a check slower and only a
step that stops fails it, named with what it printed. Every such step of
check_release.py, check_signed_release.py and check_manifests.py goes
through here; check_step_limits.py holds each site and each limit to it.
"""
import glob
import os
import signal
import subprocess
import sys
import time

STEP_LIMIT = 600


def _children():
    """{PID: [its children]} of every Linux process."""
    children = {}
    for entry in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry.split("/")[2]))
    return children


def end(process):
    """Ends PROCESS and, on Linux, all it started: each is stopped before
    its children are looked for, so that none starts more, then all are
    killed. Elsewhere the process alone."""
    if not os.path.isdir("/proc/self"):
        process.kill()
        process.wait(timeout=60)
        return
    stopped, pending = [], [process.pid]
    while pending:
        for pid in pending:
            try:
                os.kill(pid, signal.SIGSTOP)
                stopped.append(pid)
            except ProcessLookupError:
                pass
        children = _children()
        pending = [child for pid in pending for child in children.get(pid, []) if child not in stopped]
    for pid in stopped:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait(timeout=60)


def _text(output):
    if isinstance(output, bytes):
        return output.decode(errors="replace")
    return output or ""


def run_step(command, limit=STEP_LIMIT, **options):
    """The subprocess.CompletedProcess of COMMAND, its output (text, its
    errors with it, unless OPTIONS say otherwise) in stdout. Still running
    after LIMIT seconds, it is ended with all it started, and the check
    stops, naming it and its limit, with what it printed."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.STDOUT)
    options.setdefault("text", True)
    with subprocess.Popen(command, **options) as process:
        try:
            out, err = process.communicate(timeout=limit)
        except subprocess.TimeoutExpired as late:
            end(process)
            sys.exit(f"{' '.join(command)} was still running after {limit} s, its limit, and was ended with all "
                     f"it started; it printed:\n{_text(late.output)}{_text(late.stderr)}")
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def wait_step(process, what, limit=STEP_LIMIT):
    """The exit code of PROCESS, a program started with Popen, once it has
    ended; still running after LIMIT seconds, it is ended with all it
    started, and the check stops, naming WHAT and its limit."""
    try:
        return process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        end(process)
        sys.exit(f"{what} was still running after {limit} s, its limit, and was ended with all it started")


def wait_first(processes, limit=STEP_LIMIT):
    """The first of PROCESSES to end, once one has, or None when none has
    after LIMIT seconds; none of them is ended."""
    deadline = time.monotonic() + limit
    while True:
        for process in processes:
            if process.poll() is not None:
                return process
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)
