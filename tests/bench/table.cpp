// table.cpp: the probe's table mode, the whole benchmark in one Windows
// program for a machine that has nothing else (no Python, no Linux side):
// the product against the bare baseline, measured with the platform's own
// services, as a Markdown table on standard output; progress goes to
// standard error.
//
//   bench-probe table [--starts N] [--idle-rounds N] [--overshoot-rounds N]
//
// Kestrelvane.exe and bench-bare.exe are the ones beside the probe. The two
// are started alternately (A B A B ...) for every figure:
//   start to first box  CreateProcess to the visible box, over N starts
//                       (20) after a first round that warms up and is not
//                       counted
//   peak memory         PeakWorkingSetSize and PeakPagefileUsage (peak
//                       private bytes) of the process while its first box
//                       is shown, at those same starts
//   CPU while waiting   GetProcessTimes, kernel + user, from 1 s to 11 s
//                       after OK with a 12 s interval, N rounds (1)
//   overshoot           OK to the next box, less the interval, at 1 s and
//                       5 s, two boxes in each of N rounds (4)
// It judges nothing. Exit code 0 when everything was measured; 1 when a
// program did not start, show its box or end with 0 after Cancel, saying
// which; 2 for a command line it does not understand.
//
// Under Wine the figures Wine gives for another process are not Windows'
// figures, and the table's notes say what they are instead.

// GetProcessMemoryInfo as kernel32's K32GetProcessMemoryInfo, which every
// Windows from 7 on and Wine export; psapi.dll is only a forwarder to it.
#define PSAPI_VERSION 2

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "../e2e/driver.h"
#include "probe.h"

namespace {

// The box is visible a moment before it has painted itself; the peak is
// read once it has.
const DWORD SETTLE_MS = 100;
// As scripts/bench.sh measures it: 10 s of a 12 s wait, from 1 s after OK.
const DWORD IDLE_SECONDS = 12;
const double IDLE_FROM_MS = 1000, IDLE_TO_MS = 11000;
const int BOXES_PER_OVERSHOOT_ROUND = 2;

struct Options {
    int starts = 20;
    int idleRounds = 1;
    int overshootRounds = 4;
};

struct Program {
    const char *name = "";
    std::wstring path;
    bool isProduct = false;   // takes "SECONDS s TEXT"; the bare baseline only "SECONDS"

    // What was measured, and what was seen beside it.
    std::vector<double> startMs, peakWorkingSetKiB, peakPrivateKiB, idleCpuMs, overshoot1Ms, overshoot5Ms;
    bool wow64 = false;
    // Under Wine, at the first counted start: the Linux process that runs
    // the program (its first word; empty when not found) and its own
    // figures, read right after Wine's.
    std::string linuxProgram;
    bool linuxIsEmulator = false;
    long linuxPeakKiB = -1, linuxAnonKiB = -1;
    // GetProcessTimes readings of the program, and how many of them were
    // exactly the probe's own time read right after.
    int cpuReadings = 0, cpuReadingsLikeOwn = 0;
};

std::string Utf8(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], size, NULL, NULL);
    return out;
}

// Says what did not happen, ends the program if it still runs, and ends
// the probe.
[[noreturn]] void Fail(PROCESS_INFORMATION *process, const Program &program, const char *format, ...)
{
    char what[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    std::fprintf(stderr, "bench-probe table: %s (%s) %s\n", program.name, Printable(program.path).c_str(), what);
    EndProduct(process);
    std::exit(1);
}

// Where a process stands when the box it should show is not there.
std::string HowItStands(const PROCESS_INFORMATION &process)
{
    ExitCode code = WaitForExit(process, 0);
    return code == STILL_ACTIVE ? "it is still running" : "it ended with exit code " + DescribeExitCode(code);
}

void SleepUntil(double ms)
{
    double now = NowMs();
    if (ms > now)
        Sleep((DWORD)(ms - now));
}

// Starts the program with a reminder every `seconds` and waits for its box.
// With a token, that is the first word of its command line instead of its
// path (neither program reads it), so that its Linux process can be found.
HWND Start(Program *program, DWORD seconds, PROCESS_INFORMATION *process, double *startMs = NULL,
           const std::string &token = std::string())
{
    std::wstring line = L"\"" + (token.empty() ? program->path : std::wstring(token.begin(), token.end())) + L"\" " +
                        std::to_wstring(seconds);
    if (program->isProduct)
        line += L" s \"Time for a break\"";
    double started = NowMs();
    if (!StartProgram(program->path, line, process)) {
        DWORD error = GetLastError();
        Fail(process, *program, "did not start: CreateProcess gave error %lu", (unsigned long)error);
    }
    HWND box = WaitForBox(process->dwProcessId, START_LIMIT_MS, NULL, 1);
    double shown = NowMs();
    if (!box)
        Fail(process, *program, "showed no box within %lu s of its start; %s", (unsigned long)(START_LIMIT_MS / 1000),
             HowItStands(*process).c_str());
    if (startMs)
        *startMs = shown - started;
    BOOL wow64 = FALSE;
    program->wow64 = IsWow64Process(process->hProcess, &wow64) && wow64;
    return box;
}

// Waits for the box after the one on which OK was pressed at pressedMs.
HWND WaitForNextBox(PROCESS_INFORMATION *process, const Program &program, HWND box, double pressedMs,
                    double limitAfterOkMs)
{
    double left = pressedMs + limitAfterOkMs - NowMs();
    HWND next = WaitForBox(process->dwProcessId, left > 0 ? (DWORD)left : 0, box, 1);
    if (!next)
        Fail(process, program, "showed no box again within %.0f s of OK; %s", limitAfterOkMs / 1000,
             HowItStands(*process).c_str());
    return next;
}

void CancelAndEnd(PROCESS_INFORMATION *process, const Program &program, HWND box)
{
    PressButton(box, IDCANCEL);
    ExitCode code = WaitForExit(*process);
    if (code == STILL_ACTIVE)
        Fail(process, program, "was still running %lu s after Cancel", (unsigned long)(EXIT_LIMIT_MS / 1000));
    if (code != 0)
        Fail(process, program, "ended with exit code %s after Cancel, not 0", DescribeExitCode(code).c_str());
    EndProduct(process);
}

ULONGLONG Hundreds(const FILETIME &time)
{
    return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// Kernel + user time of the process, in 100 ns.
bool CpuTime(HANDLE process, ULONGLONG *time)
{
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
        return false;
    *time = Hundreds(kernel) + Hundreds(user);
    return true;
}

// The program's CPU time, and whether it is exactly the probe's own, as it
// would be where the platform answers for the caller whatever it is asked.
ULONGLONG ProgramCpuTime(PROCESS_INFORMATION *process, Program *program)
{
    ULONGLONG time = 0, own = 0;
    if (!CpuTime(process->hProcess, &time)) {
        DWORD error = GetLastError();
        Fail(process, *program, "is waiting, but its CPU time could not be read: GetProcessTimes gave error %lu",
             (unsigned long)error);
    }
    CpuTime(GetCurrentProcess(), &own);
    program->cpuReadings++;
    if (time == own)
        program->cpuReadingsLikeOwn++;
    return time;
}

void MeasureStarts(Program *programs, int count, int starts, bool underWine)
{
    for (int round = 0; round <= starts; ++round) {   // round 0 warms up
        for (int i = 0; i < count; ++i) {
            Program *program = &programs[i];
            PROCESS_INFORMATION process;
            double ms;
            // The Linux figures are read at the first counted start, found by
            // a token on its command line: a Windows path or process id can
            // be another run's on this machine.
            const bool findLinux = underWine && round == 1;
            const std::string token = findLinux ? UniqueToken("bench") : std::string();
            HWND box = Start(program, 3600, &process, &ms, token);
            Sleep(SETTLE_MS);
            // Found first, so that its own figures are read right after Wine's.
            // Found more than once or not at all, they are left out of the
            // table, saying why.
            std::wstring linuxProcess;
            if (findLinux) {
                LinuxProcess found = FindLinuxProcess(token);
                linuxProcess = found.path;
                if (linuxProcess.empty())
                    std::fprintf(stderr, "bench-probe table: %s: its Linux figures are left out: %s\n",
                                 program->name, found.problem.c_str());
            }
            PROCESS_MEMORY_COUNTERS counters = {};
            counters.cb = sizeof counters;
            if (!K32GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters)) {
                DWORD error = GetLastError();
                Fail(&process, *program, "shows its box, but its memory could not be read: "
                     "GetProcessMemoryInfo gave error %lu", (unsigned long)error);
            }
            if (!linuxProcess.empty()) {
                program->linuxPeakKiB = LinuxStatusKiB(linuxProcess, "VmHWM");
                program->linuxAnonKiB = LinuxStatusKiB(linuxProcess, "RssAnon");
                program->linuxIsEmulator = IsEmulator(linuxProcess);
                // Wine's process has the command line's words, whose first is
                // the token here: it is the program itself.
                program->linuxProgram = program->linuxIsEmulator ? LinuxProgram(linuxProcess) : Utf8(program->path);
            }
            CancelAndEnd(&process, *program, box);
            if (round) {
                program->startMs.push_back(ms);
                program->peakWorkingSetKiB.push_back(counters.PeakWorkingSetSize / 1024.0);
                program->peakPrivateKiB.push_back(counters.PeakPagefileUsage / 1024.0);
            }
        }
    }
}

void MeasureIdle(Program *programs, int count, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            Program *program = &programs[i];
            PROCESS_INFORMATION process;
            HWND box = Start(program, IDLE_SECONDS, &process);
            double pressed = NowMs();
            PressButton(box, IDOK);
            // Nothing of the probe's touches the program in the window.
            SleepUntil(pressed + IDLE_FROM_MS);
            ULONGLONG before = ProgramCpuTime(&process, program);
            SleepUntil(pressed + IDLE_TO_MS);
            ULONGLONG after = ProgramCpuTime(&process, program);
            box = WaitForNextBox(&process, *program, box, pressed, IDLE_SECONDS * 1000.0 + START_LIMIT_MS);
            CancelAndEnd(&process, *program, box);
            program->idleCpuMs.push_back((after - before) / 10000.0);
        }
    }
}

void MeasureOvershoot(Program *programs, int count, int rounds, DWORD seconds)
{
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            Program *program = &programs[i];
            PROCESS_INFORMATION process;
            HWND box = Start(program, seconds, &process);
            for (int shown = 0; shown < BOXES_PER_OVERSHOOT_ROUND; ++shown) {
                double pressed = NowMs();
                PressButton(box, IDOK);
                box = WaitForNextBox(&process, *program, box, pressed, seconds * 1000.0 + START_LIMIT_MS);
                (seconds == 1 ? program->overshoot1Ms : program->overshoot5Ms)
                    .push_back(NowMs() - pressed - seconds * 1000.0);
            }
            CancelAndEnd(&process, *program, box);
        }
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double Max(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}

// The machine, as the platform describes itself.
std::string Platform()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    typedef LONG(WINAPI * RtlGetVersionFunction)(OSVERSIONINFOW *);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    RtlGetVersionFunction getVersion = (RtlGetVersionFunction)(void *)GetProcAddress(ntdll, "RtlGetVersion");
    if (getVersion)
        getVersion(&version);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%lu.%lu.%lu", (unsigned long)version.dwMajorVersion,
                  (unsigned long)version.dwMinorVersion, (unsigned long)version.dwBuildNumber);

    std::string wine = WineVersion();
    if (!wine.empty()) {
        typedef void(__cdecl * HostVersionFunction)(const char **, const char **);
        HostVersionFunction hostVersion =
            (HostVersionFunction)(void *)GetProcAddress(ntdll, "wine_get_host_version");
        const char *system = "?", *release = "?";
        if (hostVersion)
            hostVersion(&system, &release);
        return "Wine " + wine + " on " + system + " " + release + ", which gives its Windows version as " + numbers;
    }
    // The update revision and the product's name are only in the registry;
    // the 64-bit view of it, also from a 32-bit program.
    std::string text = std::string("Windows ") + numbers;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        DWORD revision = 0, size = sizeof revision;
        if (RegQueryValueExW(key, L"UBR", NULL, NULL, (BYTE *)&revision, &size) == ERROR_SUCCESS)
            text += "." + std::to_string(revision);
        WCHAR name[128] = {};
        size = sizeof name - sizeof name[0];
        if (RegQueryValueExW(key, L"ProductName", NULL, NULL, (BYTE *)name, &size) == ERROR_SUCCESS)
            text += " (" + Utf8(name) + ")";
        RegCloseKey(key);
    }
    return text;
}

const char *Bits(const std::wstring &path)
{
    DWORD type;
    if (!GetBinaryTypeW(path.c_str(), &type))
        return "of unknown type";
    return type == SCS_64BIT_BINARY ? "64-bit" : type == SCS_32BIT_BINARY ? "32-bit" : "of another type";
}

// Mean length of Sleep(1) here: how finely the probe looks for boxes.
double SleepOneMs()
{
    const int TIMES = 20;
    double started = NowMs();
    for (int i = 0; i < TIMES; ++i)
        Sleep(1);
    return (NowMs() - started) / TIMES;
}

bool ReadCount(const wchar_t *name, const wchar_t *value, int *count)
{
    wchar_t *end;
    long n = value ? std::wcstol(value, &end, 10) : 0;
    if (!value || !*value || *end || n < 1 || n > 1000) {
        std::fprintf(stderr, "bench-probe table: %s needs a whole number from 1 to 1000, got '%s'\n",
                     Printable(name).c_str(), value ? Printable(value).c_str() : "nothing");
        return false;
    }
    *count = (int)n;
    return true;
}

bool ReadOptions(int argc, wchar_t **argv, Options *options)
{
    for (int i = 2; i < argc; i += 2) {
        std::wstring name = argv[i];
        const wchar_t *value = i + 1 < argc ? argv[i + 1] : NULL;
        int *count = name == L"--starts"             ? &options->starts
                     : name == L"--idle-rounds"      ? &options->idleRounds
                     : name == L"--overshoot-rounds" ? &options->overshootRounds
                                                     : NULL;
        if (!count) {
            std::fprintf(stderr, "bench-probe table: unknown option '%s'\n"
                         "usage: bench-probe table [--starts N] [--idle-rounds N] [--overshoot-rounds N]\n",
                         Printable(name).c_str());
            return false;
        }
        if (!ReadCount(argv[i], value, count))
            return false;
    }
    return true;
}

void PrintTable(const Options &options, const Program &k, const Program &b, const std::string &platform,
                double sleepOneMs, bool underWine)
{
    ULONGLONG sizes[2] = {};
    const Program *both[2] = {&k, &b};
    for (int i = 0; i < 2; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(both[i]->path.c_str(), GetFileExInfoStandard, &data))
            sizes[i] = ((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    }
    SYSTEMTIME today;
    GetSystemTime(&today);
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    std::string kBits = Bits(k.path), bBits = Bits(b.path);
    std::string programs = kBits == bBits ? "Kestrelvane.exe and bench-bare.exe are both " + kBits
                                          : "Kestrelvane.exe is " + kBits + ", bench-bare.exe " + bBits;
    if (k.wow64 || b.wow64)
        programs += std::string(", run by WoW64") + (k.wow64 && b.wow64 ? "" : " (not both)");
    // Marks on the rows whose figures are not the platform's own under Wine.
    const char *memoryMark = underWine ? " ¹" : "";

    std::printf("### Kestrelvane against the bare baseline\n\n");
    std::printf("%04u-%02u-%02u, %s, %lu processors; %s.\n\n", today.wYear,
                today.wMonth, today.wDay, platform.c_str(), (unsigned long)system.dwNumberOfProcessors,
                programs.c_str());
    std::printf("| figure | Kestrelvane | bare baseline | Kestrelvane ÷ bare |\n");
    std::printf("|---|---|---|---|\n");
    double sk = Median(k.startMs), sb = Median(b.startMs);
    std::printf("| start to first box, median ms (%d starts) | %.1f | %.1f | %.2f |\n", options.starts, sk, sb,
                sk / sb);
    std::printf("| start to first box, min–max ms | %.1f–%.1f | %.1f–%.1f | |\n", Min(k.startMs), Max(k.startMs),
                Min(b.startMs), Max(b.startMs));
    double wk = Median(k.peakWorkingSetKiB), wb = Median(b.peakWorkingSetKiB);
    std::printf("| peak working set at the first box, median KiB%s | %.0f | %.0f | %.3f |\n", memoryMark, wk, wb,
                wk / wb);
    double pk = Median(k.peakPrivateKiB), pb = Median(b.peakPrivateKiB);
    std::printf("| peak private bytes at the first box, median KiB%s | %.0f | %.0f | %.3f |\n", memoryMark, pk, pb,
                pk / pb);
    if (underWine)
        std::printf("| CPU time in 10 s of waiting, ms (worst of %d) | — ² | — ² | |\n", options.idleRounds);
    else
        std::printf("| CPU time in 10 s of waiting, ms (worst of %d) | %.1f | %.1f | |\n", options.idleRounds,
                    Max(k.idleCpuMs), Max(b.idleCpuMs));
    const std::vector<double> *over[2][2] = {{&k.overshoot1Ms, &b.overshoot1Ms}, {&k.overshoot5Ms, &b.overshoot5Ms}};
    for (int s = 0; s < 2; ++s)
        std::printf("| overshoot at %d s, median / max ms (%u each) | %.1f / %.1f | %.1f / %.1f | |\n", s ? 5 : 1,
                    (unsigned)over[s][0]->size(), Median(*over[s][0]), Max(*over[s][0]), Median(*over[s][1]),
                    Max(*over[s][1]));
    std::printf("| executable, bytes | %llu | %llu | %.2f |\n", sizes[0], sizes[1],
                sizes[1] ? (double)sizes[0] / sizes[1] : 0.0);

    std::printf("\nStarts and overshoot are timed with the performance counter, the boxes looked for every 1 ms "
                "(Sleep(1) lasted %.2f ms on average here). Peak private bytes are PeakPagefileUsage. CPU time is "
                "read from 1 s to 11 s after OK with a 12 s interval. Overshoot is the time from OK to the next "
                "box, less the interval.\n",
                sleepOneMs);
    if (!underWine)
        return;
    std::printf("\n¹ Not Windows' figures: for another process Wine gives what it reads of the Linux process "
                "that runs it. At the first counted start");
    bool same = true;
    for (int i = 0; i < 2; ++i) {
        const Program &p = *both[i];
        std::printf("%s %s gave %.0f and %.0f KiB", i ? ";" : ":", p.name, p.peakWorkingSetKiB[0],
                    p.peakPrivateKiB[0]);
        if (p.linuxProgram.empty()) {
            std::printf(", and its Linux process was not found");
            same = false;
            continue;
        }
        std::string runner = p.linuxProgram.substr(p.linuxProgram.find_last_of("/\\") + 1);
        std::printf(", where its Linux process (%s%s) had VmHWM %ld KiB and RssAnon %ld KiB", p.linuxIsEmulator
                    ? "the emulator " : "the program's own, ", runner.c_str(), p.linuxPeakKiB, p.linuxAnonKiB);
        same = same && (long)p.peakWorkingSetKiB[0] == p.linuxPeakKiB && (long)p.peakPrivateKiB[0] == p.linuxAnonKiB;
    }
    if (same)
        std::printf(". So the peak working set is that process's resident high-water mark, Wine's own code%s "
                    "included, and the peak private bytes its anonymous resident memory, not committed memory.\n",
                    k.linuxIsEmulator || b.linuxIsEmulator ? " and the emulator's" : "");
    else
        std::printf(".\n");
    std::printf("\n² No figure: for another process Wine's GetProcessTimes gave exactly this probe's own kernel + "
                "user time at %d of %d readings of Kestrelvane and %d of %d of the bare baseline%s\n",
                k.cpuReadingsLikeOwn, k.cpuReadings, b.cpuReadingsLikeOwn, b.cpuReadings,
                k.cpuReadingsLikeOwn == k.cpuReadings && b.cpuReadingsLikeOwn == b.cpuReadings
                    ? ", so it says nothing of the programs."
                    : "; its figures for another process are not taken for real ones.");
}

}  // namespace

int RunTable(int argc, wchar_t **argv)
{
    Options options;
    if (!ReadOptions(argc, argv, &options))
        return 2;
    Program programs[2];
    programs[0].name = "Kestrelvane";
    programs[0].path = ProductPath();
    programs[0].isProduct = true;
    programs[1].name = "bare baseline";
    programs[1].path = PathBesideThisProgram(L"bench-bare.exe");
    for (const Program &program : programs) {
        if (GetFileAttributesW(program.path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            PROCESS_INFORMATION none = {};
            Fail(&none, program, "is not there: error %lu", (unsigned long)error);
        }
    }
    bool underWine = !WineVersion().empty();
    // Sleep(1) sleeps a whole timer tick (15.6 ms by default on Windows),
    // which would round every wait for a box up to it.
    timeBeginPeriod(1);
    double sleepOneMs = SleepOneMs();

    std::fprintf(stderr, "Measuring %d starts of each program, after one that warms up ...\n", options.starts);
    MeasureStarts(programs, 2, options.starts, underWine);
    std::fprintf(stderr, "Measuring CPU time while waiting, %d round(s) of %lu s ...\n", options.idleRounds,
                 (unsigned long)IDLE_SECONDS);
    MeasureIdle(programs, 2, options.idleRounds);
    std::fprintf(stderr, "Measuring overshoot at 1 s and 5 s, %d round(s) ...\n", options.overshootRounds);
    MeasureOvershoot(programs, 2, options.overshootRounds, 1);
    MeasureOvershoot(programs, 2, options.overshootRounds, 5);
    timeEndPeriod(1);

    PrintTable(options, programs[0], programs[1], Platform(), sleepOneMs, underWine);
    return 0;
}
