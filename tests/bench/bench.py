#!/usr/bin/python3
"""Benchmark of Kestrelvane under Wine against two references built here:
a bare baseline (a runtime-free MessageBoxW loop linked like the product)
and the product's sources on MinGW's C runtime. Prints Markdown tables: the
figures, the targets with their verdicts, and the 32-bit builds.

    bench.py --win64 build/win64 --win32 build/win32 --prefix PREFIX [--prefix32 PREFIX32]
             [--batches N] [--starts N] [--idle-rounds N] [--overshoot-rounds N] [--starts32 N]

Needs a display (DISPLAY) and the prefixes made by scripts/wine-prefix.sh.
The main table runs the x86_64 builds under wine64. With --prefix32 a
second table compares the shipped 32-bit product with the 32-bit bare
baseline under a 32-bit runner (--runner32): latency and peak memory as
ratios under Wine 10 in WoW64 mode; latency only under the emulated 32-bit
Wine, where the memory Linux sees is the emulator's.

Every figure is measured in --batches batches (5), each of which measures
them all once: --starts starts of each program (8), --idle-rounds rounds of
CPU time while waiting (1), --overshoot-rounds rounds of two boxes at 1 s
and at 5 s (1), --starts32 starts of each 32-bit program (4). A batch's
figure is its median (CPU time: its worst); the tables give the minimum,
median and maximum over the batches, and a target is met or missed only
when every batch lies on one side of its line, else it is within noise
(verdict.py). The last line says what each figure's batches took.
Runs alternate between the programs (A B C A B C ...). Timings come from
the probe inside Wine (performance counter); memory and CPU time from the
Linux side of the Wine process (/proc/PID/status VmHWM and
/proc/PID/task/*/schedstat), since Wine does not report them for another
process: the one whose command line has the token that the probe started
the program with (linux_pid).
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

import pefile

from verdict import spread, verdict

TEXT = '"Time for a break"'
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Program:
    def __init__(self, name, exe, arguments, build=None):
        self.name, self.exe, self.arguments, self.build = name, exe, arguments, build

    def args(self, seconds):
        return self.arguments.format(seconds=seconds)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Probe:
    """One run of the probe, which starts one program and reports events.
    Its first line is its token: the first word of the program's command
    line and of no other on the machine, by which the program's Linux
    process is found (linux_pid)."""

    def __init__(self, options, mode, program, seconds, *extra):
        # The probe is of the program's own build and runs in its prefix.
        build, prefix = (options.win32, options.prefix32) if program.build == "win32" else (options.win64, options.prefix)
        command = [os.path.join(ROOT, "scripts", "wine-run"), prefix,
                   os.path.join(build, "bench-probe.exe"), mode,
                   windows_path(os.path.join(build, program.exe)), program.args(seconds)]
        self.process = subprocess.Popen(command + [str(e) for e in extra], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.program = program
        self.token = self.expect("token")[0]

    def expect(self, word):
        line = self.process.stdout.readline().strip()
        if not line.startswith(word):
            if not line:
                code = self.process.wait()
                sys.exit(f"{self.program.name}: expected '{word}' from the probe, which ended with exit code {code}")
            self.process.kill()
            sys.exit(f"{self.program.name}: expected '{word}' from the probe, got '{line}'")
        return line.split()[1:]

    def answer(self):
        self.process.stdin.write("go\n")
        self.process.stdin.flush()

    def finish(self):
        code = self.expect("exit")[0]
        self.process.wait()
        if code != "0":
            sys.exit(f"{self.program.name}: exit code {code} after Cancel")


# How long a program's Linux process may take to show: it is there by the
# time the probe has seen its box, so this is only for a slow machine.
FIND_LIMIT = 5


def find_linux_process(word, limit=FIND_LIMIT):
    """(pid, None) of the one Linux process whose command line has WORD as
    a whole word, or (None, what was found) once two or more have it, or
    none has by LIMIT seconds. Under wine64 Wine's process has the Windows
    command line's words, under qemu after the emulator's and the loader's:
    WORD, the probe's token (the end-to-end driver's UniqueToken), names
    the program that the probe started and nothing else on the machine."""
    deadline = time.monotonic() + limit
    while True:
        found = []
        for entry in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(entry, "rb") as f:
                    words = f.read().rstrip(b"\0").split(b"\0")
            except OSError:
                continue
            if word.encode() in words:
                found.append((int(entry.split("/")[2]), b" ".join(words).decode(errors="replace")))
        if len(found) == 1:
            return found[0][0], None
        # The word is one program's: two that carry it is a fault, not a
        # choice to make.
        if found:
            return None, (f"{len(found)} Linux processes have {word} in their command line, not one: " +
                          "; ".join(f"{pid}: {line}" for pid, line in sorted(found)))
        if time.monotonic() >= deadline:
            return None, f"no Linux process has {word} in its command line, after {limit} s"
        time.sleep(0.05)


def linux_pid(name, token, limit=FIND_LIMIT):
    """The Linux process of the program NAME that the probe started with
    TOKEN; the benchmark stops, saying what it found, unless there is
    exactly one."""
    pid, problem = find_linux_process(token, limit)
    if problem:
        sys.exit(f"{name}: its Linux process: {problem}")
    return pid


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


def cpu_ns(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def measure_starts(options, programs, starts, with_memory=True):
    latency = {p.name: [] for p in programs}
    memory = {p.name: [] for p in programs}
    for round_ in range(starts + 1):                  # round 0 warms Wine up
        for program in programs:
            probe = Probe(options, "latency", program, 3600)
            ms = float(probe.expect("box")[0])
            kib = peak_memory_kib(linux_pid(program.name, probe.token)) if with_memory else None
            probe.answer()
            probe.finish()
            if round_:
                latency[program.name].append(ms)
                memory[program.name].append(kib)
    return latency, memory


def measure_idle(options, programs):
    """CPU time in a 10 s window inside a 12 s wait, starting 1 s after OK."""
    idle = {p.name: [] for p in programs}
    for _ in range(options.idle_rounds):
        for program in programs:
            probe = Probe(options, "idle", program, 12)
            probe.expect("waiting")
            pid = linux_pid(program.name, probe.token)
            time.sleep(1)
            before = cpu_ns(pid)
            time.sleep(10)
            idle[program.name].append((cpu_ns(pid) - before) / 1e6)
            probe.expect("box")
            probe.answer()
            probe.finish()
    return idle


def measure_overshoot(options, programs, seconds):
    overshoot = {p.name: [] for p in programs}
    for _ in range(options.overshoot_rounds):
        for program in programs:
            probe = Probe(options, "overshoot", program, seconds, seconds * 1000, 2)
            for _ in range(2):
                overshoot[program.name].append(float(probe.expect("overshoot")[0]))
            probe.finish()
    return overshoot


def imports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return sorted(e.dll.decode().upper() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))


def spread_text(values, digits=1, sign=""):
    return " / ".join(f"{v:{sign}.{digits}f}" for v in spread(values))


def single_text(values, digits=1):
    return f"{min(values):.{digits}f}–{max(values):.{digits}f}"


def duration(seconds):
    """SECONDS as "42 s" or "2 min 05 s": rounded to the second before the
    minutes are carried, so 179.6 is 3 min 00 s, not 2 min 60 s."""
    whole = round(seconds)
    return f"{whole} s" if whole < 60 else f"{whole // 60} min {whole % 60:02d} s"


class Costs:
    """The time each figure's batches took, together."""

    def __init__(self):
        self.seconds = {}

    def timed(self, figure, function, *args, **kwargs):
        started = time.monotonic()
        result = function(*args, **kwargs)
        self.seconds[figure] = self.seconds.get(figure, 0) + time.monotonic() - started
        return result


def main():
    started = time.monotonic()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win64", required=True)
    parser.add_argument("--win32", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--prefix32", help="prefix of a 32-bit runner: also compare the 32-bit builds there")
    parser.add_argument("--runner32", choices=["wow64", "i386"], default="wow64", help="the runner of --prefix32")
    parser.add_argument("--batches", type=int, default=5, help="batches of every figure (5)")
    parser.add_argument("--starts", type=int, default=8, help="starts of each program in a batch (8)")
    parser.add_argument("--starts32", type=int, default=4, help="starts of each 32-bit program in a batch (4)")
    parser.add_argument("--idle-rounds", type=int, default=1, help="rounds of CPU time while waiting in a batch (1)")
    parser.add_argument("--overshoot-rounds", type=int, default=1,
                        help="rounds of two boxes at 1 s and at 5 s in a batch (1)")
    options = parser.parse_args()
    for name in ("batches", "starts", "starts32", "idle_rounds", "overshoot_rounds"):
        if getattr(options, name) < 1:
            parser.error(f"--{name.replace('_', '-')} needs 1 or more")

    product = Program("Kestrelvane", "Kestrelvane.exe", "{seconds} s " + TEXT)
    bare = Program("bare baseline", "bench-bare.exe", "{seconds}")
    crt = Program("C runtime", "KestrelvaneCrt.exe", "{seconds} s " + TEXT)
    programs = [product, bare, crt]
    product32 = Program("Kestrelvane", "Kestrelvane.exe", "{seconds} s " + TEXT, "win32")
    bare32 = Program("bare baseline", "bench-bare.exe", "{seconds}", "win32")
    emulated = options.runner32 == "i386"
    title32 = "under qemu-i386" if emulated else "under Wine 10 WoW64"

    # Each batch measures every figure once, so that what the machine does
    # meanwhile spreads over all of them alike. Of each batch, each
    # program's median (the worst CPU time); of single starts, every one.
    costs = Costs()
    batches = []
    singles = {p.name: [] for p in programs}
    singles32 = {p.name: [] for p in (product32, bare32)}
    for batch in range(options.batches):
        print(f"Batch {batch + 1} of {options.batches}: {options.starts} starts of each program, CPU time while "
              f"waiting, overshoot at 1 s and 5 s"
              + (f", {options.starts32} starts of each 32-bit program {title32}" if options.prefix32 else "")
              + " ...", file=sys.stderr)
        latency, memory = costs.timed("starts", measure_starts, options, programs, options.starts)
        idle = costs.timed("CPU time while waiting", measure_idle, options, programs)
        over1 = costs.timed("overshoot at 1 s", measure_overshoot, options, [product, bare], 1)
        over5 = costs.timed("overshoot at 5 s", measure_overshoot, options, [product, bare], 5)
        figures = {
            "start": {n: statistics.median(v) for n, v in latency.items()},
            "memory": {n: statistics.median(v) for n, v in memory.items()},
            "idle": {n: max(v) for n, v in idle.items()},
            "over1": {n: statistics.median(v) for n, v in over1.items()},
            "over5": {n: statistics.median(v) for n, v in over5.items()},
        }
        for name, values in latency.items():
            singles[name] += values
        if options.prefix32:
            latency32, memory32 = costs.timed("32-bit starts", measure_starts, options, [product32, bare32],
                                              options.starts32, with_memory=not emulated)
            figures["start32"] = {n: statistics.median(v) for n, v in latency32.items()}
            if not emulated:
                figures["memory32"] = {n: statistics.median(v) for n, v in memory32.items()}
            for name, values in latency32.items():
                singles32[name] += values
        batches.append(figures)

    def of(figure, name):
        return [b[figure][name] for b in batches]

    def pairs(figure, reference):
        return [(b[figure][K], b[figure][reference] if reference else None) for b in batches]

    K, B, C = product.name, bare.name, crt.name
    size = {p.name: os.path.getsize(os.path.join(options.win32, p.exe)) for p in programs}
    dlls = {p.name: imports(os.path.join(options.win32, p.exe)) for p in programs}
    n = options.batches

    print(f"| figure: minimum / median / maximum of {n} batches' medians | {K} | {B} | {C} |")
    print("|---|---|---|---|")
    print(f"| start to first box, ms ({options.starts} starts a batch) | "
          + " | ".join(spread_text(of("start", p.name)) for p in programs) + " |")
    print("| start to first box, single starts, min–max ms | "
          + " | ".join(single_text(singles[p.name]) for p in programs) + " |")
    print("| peak memory (VmHWM), KiB | " + " | ".join(spread_text(of("memory", p.name), 0) for p in programs) + " |")
    print(f"| CPU time in 10 s of waiting, ms (worst of {options.idle_rounds} a batch) | "
          + " | ".join(spread_text(of("idle", p.name), 3) for p in programs) + " |")
    for seconds in (1, 5):
        print(f"| overshoot at {seconds} s, ms ({2 * options.overshoot_rounds} boxes a batch) | "
              f"{spread_text(of(f'over{seconds}', K))} | {spread_text(of(f'over{seconds}', B))} | |")
    print(f"| 32-bit executable, bytes | {size[K]} | {size[B]} | {size[C]} |")
    print(f"| imported DLLs | {', '.join(dlls[K])} | {', '.join(dlls[B])} | {', '.join(dlls[C])} |")

    # (target, what it compares, the line, the batches, digits, unit)
    targets = [
        ("start to first box ≤ 1.25 × bare", "ratio", "≤", 1.25, pairs("start", B), 2, "×"),
        ("start to first box ≤ C runtime", "ratio", "≤", 1.00, pairs("start", C), 2, "×"),
        ("peak memory ≤ 1.10 × bare", "ratio", "≤", 1.10, pairs("memory", B), 3, "×"),
        ("peak memory ≤ C runtime", "ratio", "≤", 1.00, pairs("memory", C), 3, "×"),
        ("CPU time in 10 s of waiting < 1 ms", "value", "<", 1.0, pairs("idle", None), 3, "ms"),
        ("overshoot at 1 s within 5 ms of bare", "difference", "≤", 5.0, pairs("over1", B), 1, "ms over bare"),
        ("overshoot at 5 s within 5 ms of bare", "difference", "≤", 5.0, pairs("over5", B), 1, "ms over bare"),
        ("32-bit executable ≤ 12,288 bytes", "value", "≤", 12288, [(size[K], None)], 0, "bytes"),
    ]
    print()
    print(f"| target | {K} against it: minimum / median / maximum of {n} batches | verdict |")
    print("|---|---|---|")
    for label, compared, op, line, batch_pairs, digits, unit in targets:
        said, figures = verdict(compared, op, line, batch_pairs)
        sign = "+" if compared == "difference" else ""
        # One figure (a size) is shown once.
        shown = figures[:1] if len(batch_pairs) == 1 else figures
        print(f"| {label} | {' / '.join(f'{v:{sign}.{digits}f}' for v in shown)} {unit} | {said} |")

    if options.prefix32:
        names32 = [product32.name, bare32.name]
        print()
        print(f"| 32-bit builds {title32}: minimum / median / maximum of {n} batches' medians "
              f"| {K} | {B} | {K} ÷ bare |")
        print("|---|---|---|---|")
        ratios = [b["start32"][K] / b["start32"][B] for b in batches]
        print(f"| start to first box, ms ({options.starts32} starts a batch) | "
              + " | ".join(spread_text(of("start32", name)) for name in names32) + f" | {spread_text(ratios, 2)} |")
        print("| start to first box, single starts, min–max ms | "
              + " | ".join(single_text(singles32[name]) for name in names32) + " | |")
        if not emulated:
            ratios = [b["memory32"][K] / b["memory32"][B] for b in batches]
            print("| peak memory (VmHWM), KiB | " + " | ".join(spread_text(of("memory32", name), 0) for name in names32)
                  + f" | {spread_text(ratios, 3)} |")

    print()
    print(f"What the {n} batches took: "
          + ", ".join(f"{figure} {duration(seconds)}" for figure, seconds in costs.seconds.items())
          + f"; the whole measurement {duration(time.monotonic() - started)}.")


if __name__ == "__main__":
    main()
