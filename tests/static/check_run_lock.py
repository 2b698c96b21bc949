#!/usr/bin/python3
"""Check that a checkout has one run at a time (scripts/lock.sh).

    check_run_lock.py SOURCE_DIR WORK_DIR

Copies the commands that take the checkout's lock into a scratch checkout
in WORK_DIR, where scripts/setup.sh and scripts/wine-prefix.sh are stand-ins
that only note that they were reached, and starts each command while:
  - another run holds the lock: it must stop within seconds, naming that
    run's process id and command, having started nothing and left the
    last run's times and results as they were; so too when its
    KESTRELVANE_RUN_LOCK names another run, or names the holder but it
    was not started inside the holder (the value copied);
  - the run that holds the lock started it, as a child of the holder: it
    must go on;
  - the holder was killed and its parent has not yet reaped it (a zombie):
    it must go on;
  - the holder was killed, and a process it started still runs, as Wine's
    server and Xvfb outlive a run: it must go on;
  - the lock names a live process that started after the holder, as when
    a process id is given again: it must go on.
Then two test commands started together, over and over: each time exactly
one must take the checkout, and the other must name it. Taking the lock is
a few milliseconds' work, so a lock that two could take at once shows in
some of the tries, not in each.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import check_release

COPIED = ["lock.sh", "display.sh", "test.sh", "bench.sh", "run.sh", "fuzz.sh", "build.sh", "cost-table.py"]
# Where each command would start its work: the stand-ins note it and fail.
STAND_INS = ["setup.sh", "wine-prefix.sh"]
COMMANDS = [
    ["scripts/test.sh"],
    ["scripts/test.sh", "e2e_tests.wine64", "--gtest_filter=Product.ShowsTheBoxAtOnceWithTextAndButtons"],
    ["scripts/test.sh", "e2e_tests", "--gtest_filter=Product.ShowsTheBoxAtOnceWithTextAndButtons"],
    ["scripts/test.sh", "--list", "e2e_tests"],
    ["scripts/bench.sh"],
    ["scripts/run.sh", "1", "minute", "tea"],
    ["scripts/fuzz.sh", "1"],
    ["scripts/build.sh"],
    ["bash", "-c", "source scripts/display.sh && start_wine_display win64"],
]
# What the last run left, which a refused run must not touch.
KEPT = {"build/test-times.txt": "start build 1.5\nend build 2.5 0\n", "build/win64/junit.xml": "<testsuite/>\n",
        "build/win64/artifact/e2e_tests.exe": "the last run's suite\n"}
# Tries of two runs started together; with a lock that two could hold at
# once, both took the checkout in half of the tries or more.
RACES = 30
# The holder takes the lock, leaves a process behind, and becomes (exec,
# the same process) a server that runs each command it is sent, one JSON
# line each, as a child of its own, and answers with one.
SERVER = """
import json, os, subprocess, sys
for line in sys.stdin:
    asked = json.loads(line)
    try:
        done = subprocess.run(asked["command"], env={**os.environ, **asked["env"]}, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        answer = {"status": done.returncode, "said": done.stdout}
    except subprocess.TimeoutExpired as error:
        answer = {"status": None, "said": (error.output or b"").decode(errors="replace")}
    print(json.dumps(answer), flush=True)
"""
HOLDER = ("source scripts/lock.sh && take_checkout_lock holder && "
          "{ sleep 600 & echo $! >left-behind; } && exec /usr/bin/python3 -c \"$0\"")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(path):
    """PATH's text, or None where there is no such file."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def wait_for(what, condition):
    limit = time.monotonic() + 10
    while not condition():
        if time.monotonic() > limit:
            sys.exit(f"{what} within 10 s")
        time.sleep(0.05)


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command's name: state first."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def start_time(pid):
    return stat_fields(pid)[19]


def state(pid):
    return stat_fields(pid)[0]


def race(checkout, lock, started, hold, env):
    """Two test commands started together, RACES times, on a free lock:
    each time exactly one goes on, and the other names it."""
    command = ["scripts/test.sh"]
    for attempt in range(1, RACES + 1):
        write(lock, "")
        write(hold, "")
        if os.path.exists(started):
            os.remove(started)
        runs = [subprocess.Popen(command, cwd=checkout, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                for _ in range(2)]
        try:
            # Both have decided once each has stopped or reached the stand-in.
            limit = time.monotonic() + 20
            while (sum(run.poll() is not None for run in runs) + len((read(started) or "").split()) < 2
                   and time.monotonic() < limit):
                time.sleep(0.01)
            went_on = len((read(started) or "").split())
            stopped = [run for run in runs if run.poll() is not None]
        finally:
            os.remove(hold)
            said = []
            for run in runs:
                try:
                    said.append(run.communicate(timeout=40)[0])
                except subprocess.TimeoutExpired:
                    run.kill()
                    said.append(run.communicate()[0] + "(still running after 40 s)")
        where = f"two runs of scripts/test.sh started together (try {attempt} of {RACES})"
        both = "\n".join(f"process {run.pid} ended with {run.returncode}:\n{text}" for run, text in zip(runs, said))
        if not check(went_on == 1 and len(stopped) == 1, f"{where}: {went_on} went on, {len(stopped)} stopped "
                                                         f"at once; exactly one must take the checkout:\n{both}"):
            return
        winner = next(run for run in runs if run not in stopped)
        if not check(f"process {winner.pid}," in said[runs.index(stopped[0])],
                     f"{where}: the one that stopped did not name process {winner.pid}, which went on:\n{both}"):
            return


def main():
    source, work = sys.argv[1], sys.argv[2]
    work = check_release.own_folder(work)
    checkout = os.path.join(work, "checkout")
    os.makedirs(os.path.join(checkout, "scripts"))
    for name in COPIED:
        shutil.copy2(os.path.join(source, "scripts", name), os.path.join(checkout, "scripts", name))
    started = os.path.join(checkout, "started")
    # While this file is there, a run that went on stays in the stand-in,
    # holding the checkout (at most 30 s).
    hold = os.path.join(checkout, "hold")
    for name in STAND_INS:
        path = os.path.join(checkout, "scripts", name)
        write(path, f'#!/bin/sh\necho {name} >>"{started}"\n'
                    f'for _ in $(seq 600); do [ -e "{hold}" ] || break; sleep 0.05; done\nexit 3\n')
        os.chmod(path, 0o755)
    lock = os.path.join(checkout, "build", "run.lock")
    env = {k: v for k, v in os.environ.items() if k not in ("KESTRELVANE_RUN_LOCK", "DISPLAY")}
    # The scratch checkout has no prefixes: the test command would ask for
    # room for all of them before it reaches the stand-ins.
    env["KESTRELVANE_DISK_NEED"] = "0"

    holder = subprocess.Popen(["bash", "-c", HOLDER, SERVER], cwd=checkout, env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    left_behind = None
    try:
        wait_for("the holder took no lock", lambda: os.path.exists(os.path.join(checkout, "left-behind")))
        left_behind = int(read(os.path.join(checkout, "left-behind")))
        held = read(lock)
        identity = held.splitlines()[0]
        check(identity == f"{holder.pid} {start_time(holder.pid)}",
              f"the lock names '{identity}', not the holder {holder.pid}:\n{held}")

        def run(command, state, extra_env=None, restore=None, inside=False):
            if restore is not None:
                write(lock, restore)
            for path, text in KEPT.items():
                write(os.path.join(checkout, path), text)
            if os.path.exists(started):
                os.remove(started)
            began = time.monotonic()
            if inside:
                # The server answers within its own 60 s limit.
                holder.stdin.write(json.dumps({"command": command, "env": extra_env or {}}) + "\n")
                holder.stdin.flush()
                answer = json.loads(holder.stdout.readline() or '{"status": null, "said": "(the holder ended)"}')
                status, said = answer["status"], answer["said"]
                if status is None:
                    check(False, f"{' '.join(command)}, {state}: still running after 60 s:\n{said}")
                    return None
            else:
                try:
                    done = subprocess.run(command, cwd=checkout, env={**env, **(extra_env or {})},
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, text=True, timeout=60)
                except subprocess.TimeoutExpired:
                    check(False, f"{' '.join(command)}, {state}: still running after 60 s")
                    return None
                status, said = done.returncode, done.stdout
            return status, said, time.monotonic() - began, os.path.exists(started)

        # A live process that holds nothing: this check.
        foreign = f"{os.getpid()} {start_time(os.getpid())}"
        refusals = [
            ("while another run holds the lock", {}),
            (f"with KESTRELVANE_RUN_LOCK naming another run ({foreign}), while another run holds the lock",
             {"KESTRELVANE_RUN_LOCK": foreign}),
            (f"with the holder's KESTRELVANE_RUN_LOCK ({identity}), copied into a process not started "
             f"inside it", {"KESTRELVANE_RUN_LOCK": identity}),
        ]
        for command in COMMANDS:
            name = " ".join(command)
            for how, extra_env in refusals:
                result = run(command, how, extra_env)
                if not result:
                    continue
                status, said, seconds, went_on = result
                where = f"{name}, {how} (process {holder.pid})"
                check(status != 0, f"{where}: exited 0:\n{said}")
                if went_on:
                    check(False, f"{where}: went on to {read(started).split()}:\n{said}")
                check(seconds < 10, f"{where}: took {seconds:.1f} s to stop")
                check(f"process {holder.pid}," in said and "take_checkout_lock holder" in said,
                      f"{where}: did not name the holder's process id and command:\n{said}")
                for path, text in KEPT.items():
                    now = read(os.path.join(checkout, path))
                    check(now == text, f"{where}: {'removed' if now is None else 'changed'} {path}:\n{said}")
            # Started by the run that holds the lock, as its child.
            result = run(command, "inside the holder's run", inside=True)
            if result:
                check(result[3], f"{name}, started inside the run that holds the lock (a child of process "
                                 f"{holder.pid}), stopped:\n{result[1]}")

        # Killed, and not yet reaped: this process is its parent and waits
        # for it only afterwards.
        os.kill(holder.pid, signal.SIGKILL)
        wait_for("the killed holder did not become a zombie", lambda: state(holder.pid) == "Z")
        for command in COMMANDS:
            result = run(command, "while the holder is a zombie", restore=held)
            if result:
                check(result[3], f"{' '.join(command)}, while the holder {holder.pid} was killed but not yet "
                                 f"reaped (state Z), stopped:\n{result[1]}")
        holder.wait()
        for command in COMMANDS:
            name = " ".join(command)
            result = run(command, "after the holder was killed", restore=held)
            if result:
                check(result[3], f"{name}, after the holder was killed and process {left_behind} it started "
                                 f"still ran, stopped:\n{result[1]}")
            # The id of a live process, with another start time.
            reused = f"{left_behind} 1\n2001-09-09 01:46:40\nscripts/test.sh\n"
            result = run(command, "with a reused process id", restore=reused)
            if result:
                check(result[3], f"{name}, with a lock naming live process {left_behind} but another start "
                                 f"time, stopped:\n{result[1]}")
        race(checkout, lock, started, hold, env)
    finally:
        for pid in (holder.pid, left_behind):
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        holder.wait()

    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(COMMANDS)} commands: refused while another run held the lock, also with another run's "
          "KESTRELVANE_RUN_LOCK or the holder's copied, went on inside it, "
          "while its holder was a zombie, after its holder was killed, and with a reused process id; "
          f"of two runs started together, one went on, {RACES} times")


if __name__ == "__main__":
    main()
