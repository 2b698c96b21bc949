#!/usr/bin/python3
"""Benchmark of Kestrelvane under Wine against two references built here:
a bare baseline (a runtime-free MessageBoxW loop linked like the product)
and the product's sources on MinGW's C runtime. Prints a Markdown table.

    bench.py --win64 build/win64 --win32 build/win32 --prefix PREFIX [--prefix32 PREFIX32]

Needs a display (DISPLAY) and the prefixes made by scripts/wine-prefix.sh.
The main table runs the x86_64 builds under wine64. With --prefix32 a
second table compares the shipped 32-bit product with the 32-bit bare
baseline under a 32-bit runner (--runner32): latency and peak memory as
ratios under Wine 10 in WoW64 mode; latency only under the emulated 32-bit
Wine, where the memory Linux sees is the emulator's.
Runs alternate between the programs (A B C A B C ...). Timings come from
the probe inside Wine (performance counter); memory and CPU time from the
Linux side of the Wine process (/proc/PID/status VmHWM and
/proc/PID/task/*/schedstat), since Wine does not report them for another
process.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

import pefile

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
    """One run of the probe, which starts one program and reports events."""

    def __init__(self, options, mode, program, seconds, *extra):
        # The probe is of the program's own build and runs in its prefix.
        build, prefix = (options.win32, options.prefix32) if program.build == "win32" else (options.win64, options.prefix)
        command = [os.path.join(ROOT, "scripts", "wine-run"), prefix,
                   os.path.join(build, "bench-probe.exe"), mode,
                   windows_path(os.path.join(build, program.exe)), program.args(seconds)]
        self.process = subprocess.Popen(command + [str(e) for e in extra], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.program = program

    def expect(self, word):
        line = self.process.stdout.readline().strip()
        if not line.startswith(word):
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


def unix_pid(program):
    """The Linux process of the running program. Its first word that names an
    executable is the program: under wine64 Wine puts its name first, under
    qemu it follows the emulator's and the loader's."""
    for _ in range(100):
        for entry in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                with open(entry, "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                continue
            names = [w.replace(b"\\", b"/").rsplit(b"/", 1)[-1] for w in words]
            exes = [n for n in names if n.lower().endswith(b".exe")]
            if exes and exes[0] == program.exe.encode():
                return int(entry.split("/")[2])
        time.sleep(0.05)
    sys.exit(f"{program.name}: no Linux process found")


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
            kib = peak_memory_kib(unix_pid(program)) if with_memory else None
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
            pid = unix_pid(program)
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


def spread(values, digits=1):
    return f"{min(values):.{digits}f}–{max(values):.{digits}f}"


def verdict(ok):
    return "meets" if ok else "misses"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--win64", required=True)
    parser.add_argument("--win32", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--prefix32", help="prefix of a 32-bit runner: also compare the 32-bit builds there")
    parser.add_argument("--runner32", choices=["wow64", "i386"], default="wow64", help="the runner of --prefix32")
    parser.add_argument("--starts32", type=int, default=10)
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--idle-rounds", type=int, default=1)
    parser.add_argument("--overshoot-rounds", type=int, default=4)
    options = parser.parse_args()

    product = Program("Kestrelvane", "Kestrelvane.exe", "{seconds} s " + TEXT)
    bare = Program("bare baseline", "bench-bare.exe", "{seconds}")
    crt = Program("C runtime", "KestrelvaneCrt.exe", "{seconds} s " + TEXT)
    programs = [product, bare, crt]

    print(f"Measuring {options.starts} starts of each program ...", file=sys.stderr)
    latency, memory = measure_starts(options, programs, options.starts)
    print("Measuring CPU time while waiting ...", file=sys.stderr)
    idle = measure_idle(options, programs)
    print("Measuring overshoot at 1 s and 5 s ...", file=sys.stderr)
    over1 = measure_overshoot(options, [product, bare], 1)
    over5 = measure_overshoot(options, [product, bare], 5)

    med = {name: statistics.median(v) for name, v in latency.items()}
    mem = {name: statistics.median(v) for name, v in memory.items()}
    size = {
        "Kestrelvane": os.path.getsize(os.path.join(options.win32, "Kestrelvane.exe")),
        "C runtime": os.path.getsize(os.path.join(options.win32, "KestrelvaneCrt.exe")),
        "bare baseline": os.path.getsize(os.path.join(options.win32, "bench-bare.exe")),
    }
    dlls = {
        "Kestrelvane": imports(os.path.join(options.win32, "Kestrelvane.exe")),
        "C runtime": imports(os.path.join(options.win32, "KestrelvaneCrt.exe")),
        "bare baseline": imports(os.path.join(options.win32, "bench-bare.exe")),
    }
    K, B, C = product.name, bare.name, crt.name

    print(f"| figure | {K} | {B} | {C} | target | |")
    print("|---|---|---|---|---|---|")
    print(f"| start to first box, median ms ({options.starts} starts) | {med[K]:.1f} | {med[B]:.1f} | {med[C]:.1f} "
          f"| ≤ 1.25 × bare, ≤ C runtime | {verdict(med[K] <= 1.25 * med[B] and med[K] <= med[C])} |")
    print(f"| start to first box, min–max ms | {spread(latency[K])} | {spread(latency[B])} | {spread(latency[C])} | | |")
    print(f"| start to first box, Kestrelvane ÷ this | 1.00 | {med[K] / med[B]:.2f} | {med[K] / med[C]:.2f} | | |")
    print(f"| peak memory (VmHWM), median KiB | {mem[K]:.0f} | {mem[B]:.0f} | {mem[C]:.0f} "
          f"| ≤ 1.10 × bare, ≤ C runtime | {verdict(mem[K] <= 1.10 * mem[B] and mem[K] <= mem[C])} |")
    print(f"| peak memory, min–max KiB | {spread(memory[K], 0)} | {spread(memory[B], 0)} | {spread(memory[C], 0)} | | |")
    print(f"| peak memory, Kestrelvane ÷ this | 1.00 | {mem[K] / mem[B]:.3f} | {mem[K] / mem[C]:.3f} | | |")
    idle_k = max(idle[K])
    print(f"| CPU time in 10 s of waiting, ms (worst of {options.idle_rounds}) | {idle_k:.3f} | {max(idle[B]):.3f} "
          f"| {max(idle[C]):.3f} | < 1 ms | {verdict(idle_k < 1.0)} |")
    for seconds, over in ((1, over1), (5, over5)):
        mk, mb = statistics.median(over[K]), statistics.median(over[B])
        print(f"| overshoot at {seconds} s, median / max ms ({len(over[K])} each) | {mk:.1f} / {max(over[K]):.1f} "
              f"| {mb:.1f} / {max(over[B]):.1f} | | within 5 ms of bare | {verdict(mk - mb <= 5.0)} |")
    print(f"| 32-bit executable, bytes | {size[K]} | {size[B]} | {size[C]} | ≤ 12,288 | {verdict(size[K] <= 12288)} |")
    print(f"| imported DLLs | {', '.join(dlls[K])} | {', '.join(dlls[B])} | {', '.join(dlls[C])} | | |")

    if options.prefix32:
        print_32bit(options)


def print_32bit(options):
    """The shipped 32-bit product against the 32-bit bare baseline, both under
    the same 32-bit runner: Wine 10 in WoW64 mode, as 64-bit Windows runs
    32-bit programs, where the Linux process is the program's own and its
    memory means something; or, where the machine cannot run that, the
    emulated 32-bit Wine, whose memory is the emulator's and is left out."""
    product = Program("Kestrelvane", "Kestrelvane.exe", "{seconds} s " + TEXT, "win32")
    bare = Program("bare baseline", "bench-bare.exe", "{seconds}", "win32")
    emulated = options.runner32 == "i386"
    title = "under qemu-i386" if emulated else "under Wine 10 WoW64"
    print(f"Measuring {options.starts32} starts of each 32-bit program {title} ...", file=sys.stderr)
    latency, memory = measure_starts(options, [product, bare], options.starts32, with_memory=not emulated)
    K, B = product.name, bare.name
    lk, lb = statistics.median(latency[K]), statistics.median(latency[B])
    print()
    print(f"| 32-bit builds {title} | Kestrelvane | bare baseline | Kestrelvane ÷ bare |")
    print("|---|---|---|---|")
    print(f"| start to first box, median ms ({options.starts32} starts) | {lk:.1f} | {lb:.1f} | {lk / lb:.2f} |")
    print(f"| start to first box, min–max ms | {spread(latency[K])} | {spread(latency[B])} | |")
    if not emulated:
        mk, mb = statistics.median(memory[K]), statistics.median(memory[B])
        print(f"| peak memory (VmHWM), median KiB | {mk:.0f} | {mb:.0f} | {mk / mb:.3f} |")
        print(f"| peak memory, min–max KiB | {spread(memory[K], 0)} | {spread(memory[B], 0)} | |")


if __name__ == "__main__":
    main()
