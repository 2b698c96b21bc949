// driver.cpp: starting the product and driving it from another process.
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

struct Search {
    DWORD processId;
    const wchar_t *className;
    const wchar_t *title;      // null: any
    bool visibleOnly;
    HWND notThis;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam)
{
    Search *search = reinterpret_cast<Search *>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (processId != search->processId || hwnd == search->notThis)
        return TRUE;
    if (ClassName(hwnd) != search->className)
        return TRUE;
    if (search->title && WindowText(hwnd) != search->title)
        return TRUE;
    if (search->visibleOnly && !IsWindowVisible(hwnd))
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND FindTopLevel(DWORD processId, const wchar_t *className, const wchar_t *title, bool visibleOnly,
                  HWND notThis = NULL)
{
    Search search = {processId, className, title, visibleOnly, notThis, NULL};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectWindowOf(HWND hwnd, LPARAM lParam)
{
    std::pair<DWORD, std::vector<HWND>> *windows = reinterpret_cast<std::pair<DWORD, std::vector<HWND>> *>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (processId == windows->first)
        windows->second.push_back(hwnd);
    return TRUE;
}

// A box's static controls are its text and its icon; SS_ICON is one of
// the static types, not a flag, so centred or right-aligned text (SS_CENTER,
// SS_RIGHT) is text too.
bool IsStatic(HWND child, bool icon)
{
    if (ClassName(child) != L"Static")
        return false;
    return ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) == icon;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM lParam)
{
    if (IsStatic(child, false))
        *reinterpret_cast<std::wstring *>(lParam) += WindowText(child);
    return TRUE;
}

BOOL CALLBACK FindIconControl(HWND child, LPARAM lParam)
{
    if (!IsStatic(child, true))
        return TRUE;
    *reinterpret_cast<HWND *>(lParam) = child;
    return FALSE;
}

std::string ReadWholeFile(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[4096];
    DWORD got;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// Whether a process has ended, so that nobody waits the full time for a
// window of a process that crashed or ended at once.
struct ProcessWatch {
    HANDLE process;
    explicit ProcessWatch(DWORD processId) : process(OpenProcess(SYNCHRONIZE, FALSE, processId)) {}
    ~ProcessWatch()
    {
        if (process)
            CloseHandle(process);
    }
    bool Ended() const { return process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }
};

}  // namespace

std::wstring PathBesideThisProgram(const std::wstring &name)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L"\\/") + 1) + name;
}

std::wstring ProductPath()
{
    return PathBesideThisProgram(L"Kestrelvane.exe");
}

std::wstring ProductCommandLine(const std::wstring &arguments)
{
    return L"\"" + ProductPath() + L"\" " + arguments;
}

bool StartProduct(const std::wstring &commandLine, PROCESS_INFORMATION *process, int show)
{
    return StartProgram(ProductPath(), commandLine, process, show);
}

bool StartProgram(const std::wstring &path, const std::wstring &commandLine, PROCESS_INFORMATION *process,
                  int show, DWORD creationFlags)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (show >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = (WORD)show;
    }
    std::wstring line = commandLine;   // CreateProcessW may write to it
    *process = PROCESS_INFORMATION();
    // One job for every program a test starts. Its handle is never closed:
    // it closes when this process ends, normally, by a crash or killed from
    // outside, and the system then ends whatever still runs in it.
    static HANDLE job = CreateEndingJob();
    if (!job)
        return false;
    // Suspended until it is in the job, so that nothing it starts escapes.
    // Wine 8 now and then fails a start with ERROR_INTERNAL_ERROR (seen
    // under wine64 on a loaded machine). The process is started suspended,
    // so none of the program's code has run: such a start is tried again,
    // saying so, up to three times in all.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(path.empty() ? NULL : path.c_str(), &line[0], NULL, NULL, FALSE,
                           creationFlags | CREATE_SUSPENDED, NULL, NULL, &startup, process))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            return false;
        std::printf("start of %s failed with error %lu (ERROR_INTERNAL_ERROR); trying again\n",
                    Printable(commandLine).c_str(), error);
        std::fflush(stdout);
        line = commandLine;
        Sleep(500);
    }
    if (!AssignProcessToJobObject(job, process->hProcess)) {
        DWORD error = GetLastError();
        TerminateProcess(process->hProcess, 99);
        EndProduct(process);
        SetLastError(error);
        return false;
    }
    ResumeThread(process->hThread);
    return true;
}

HWND FindBox(DWORD processId, bool visibleOnly)
{
    return FindTopLevel(processId, L"#32770", L"Kestrelvane", visibleOnly);
}

HWND WaitForBox(DWORD processId, DWORD limitMs, HWND notThis, DWORD pollMs)
{
    ProcessWatch watch(processId);
    DWORD start = GetTickCount();
    do {
        HWND box = FindTopLevel(processId, L"#32770", L"Kestrelvane", true, notThis);
        if (box)
            return box;
        if (watch.Ended())
            return NULL;
        Sleep(pollMs);
    } while (GetTickCount() - start < limitMs);
    return NULL;
}

HWND FindHostWindow(DWORD processId)
{
    return FindTopLevel(processId, L"KESTRELVANE", NULL, false);
}

HWND WaitForHostWindow(DWORD processId, DWORD limitMs)
{
    ProcessWatch watch(processId);
    DWORD start = GetTickCount();
    do {
        HWND hwnd = FindHostWindow(processId);
        if (hwnd)
            return hwnd;
        if (watch.Ended())
            return NULL;
        Sleep(10);
    } while (GetTickCount() - start < limitMs);
    return NULL;
}

std::vector<HWND> TopLevelWindows(DWORD processId)
{
    std::pair<DWORD, std::vector<HWND>> windows(processId, std::vector<HWND>());
    EnumWindows(CollectWindowOf, reinterpret_cast<LPARAM>(&windows));
    return windows.second;
}

std::wstring WindowText(HWND hwnd)
{
    WCHAR buffer[1024] = {};
    int length = GetWindowTextW(hwnd, buffer, 1024);
    return std::wstring(buffer, length > 0 ? length : 0);
}

std::wstring ClassName(HWND hwnd)
{
    WCHAR buffer[256] = {};
    int length = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, length > 0 ? length : 0);
}

std::wstring BoxText(HWND box)
{
    std::wstring text;
    EnumChildWindows(box, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

HWND BoxIconControl(HWND box)
{
    HWND control = NULL;
    EnumChildWindows(box, FindIconControl, reinterpret_cast<LPARAM>(&control));
    return control;
}

void PressButton(HWND box, int id)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box, id));
}

std::string WineVersion()
{
    typedef const char *(__cdecl * GetVersionFunction)(void);
    GetVersionFunction getVersion =
        (GetVersionFunction)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return getVersion ? getVersion() : "";
}

int WineMajorVersion()
{
    return std::atoi(WineVersion().c_str());
}

std::string PlatformName()
{
    if (WineMajorVersion())
        return "Wine " + WineVersion();
    // GetVersionExW answers 6.2 to a program that declares no newer
    // Windows in its manifest; ntdll's own call does not.
    struct Version {
        ULONG size, major, minor, build, platform;
        WCHAR servicePack[128];
    } version = {sizeof(Version), 0, 0, 0, 0, {}};
    typedef LONG(WINAPI * GetVersionFunction)(Version *);
    GetVersionFunction getVersion =
        (GetVersionFunction)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (!getVersion || getVersion(&version) != 0)
        return "Windows";
    return "Windows " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build);
}

void Report(const std::string &text)
{
    std::printf("report: %s (%s, %d-bit)\n", text.c_str(), PlatformName().c_str(), (int)sizeof(void *) * 8);
    std::fflush(stdout);
}

// 64 random bits: RtlGenRandom, which advapi32 exports as SystemFunction036;
// the clock and this process's addresses where that fails.
static unsigned long long RandomBits()
{
    unsigned long long random = 0;
    typedef BOOLEAN(WINAPI * GenRandom)(PVOID, ULONG);
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    GenRandom generate = advapi ? (GenRandom)(void *)GetProcAddress(advapi, "SystemFunction036") : NULL;
    if (!generate || !generate(&random, sizeof random)) {
        LARGE_INTEGER counter = {};
        QueryPerformanceCounter(&counter);
        random = (unsigned long long)counter.QuadPart * 0x9E3779B97F4A7C15ull ^ (ULONG_PTR)&random ^
                 ((unsigned long long)GetTickCount() << 32) ^ GetCurrentProcessId();
    }
    return random;
}

static std::string Hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// This program's file name, as the command line that started it has it.
static std::wstring ProgramFileName()
{
    WCHAR module[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, module, MAX_PATH);
    std::wstring program(module, length);
    return program.substr(program.find_last_of(L"\\/") + 1);
}

// Z:\proc\self is no help here: Wine's server opens files for its
// processes, so under Wine it names the prefix's wineserver. Instead the
// process maps a file of a name nobody else has, and looks for the Linux
// process whose maps show it. Only processes whose command line names this
// program are read.
static unsigned long FindOwnLinuxProcess(std::string *problem)
{
    WCHAR folder[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, folder);
    if (!length || length >= MAX_PATH) {
        *problem = "no temporary folder (error " + std::to_string(GetLastError()) + ")";
        return 0;
    }
    const std::string name = "kestrelvane-self-" + std::to_string(GetCurrentProcessId()) + "-" + Hex(RandomBits());
    const std::wstring path = folder + std::wstring(name.begin(), name.end()) + L".tmp";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        *problem = "could not make " + Printable(path) + " (error " + std::to_string(GetLastError()) + ")";
        return 0;
    }
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, NULL);
    HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
    const void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : NULL;
    std::vector<unsigned long> found;
    if (view) {
        const std::wstring program = ProgramFileName();
        const std::string programName(program.begin(), program.end());
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (entry.cFileName[0] < L'0' || entry.cFileName[0] > L'9')
                    continue;
                std::wstring dir = std::wstring(L"Z:\\proc\\") + entry.cFileName;
                if (ReadWholeFile(dir + L"\\cmdline").find(programName) == std::string::npos)
                    continue;
                if (ReadWholeFile(dir + L"\\maps").find(name) != std::string::npos)
                    found.push_back(std::wcstoul(entry.cFileName, NULL, 10));
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        UnmapViewOfFile(view);
    } else {
        *problem = "could not map " + Printable(path) + " (error " + std::to_string(GetLastError()) + ")";
    }
    if (mapping)
        CloseHandle(mapping);
    CloseHandle(file);
    if (found.size() == 1)
        return found[0];
    if (view) {
        *problem = std::to_string(found.size()) + " Linux processes whose command line has " +
                   Printable(ProgramFileName()) + " map " + name + ", not one";
        for (unsigned long id : found) {
            const std::wstring dir = L"Z:\\proc\\" + std::to_wstring(id);
            *problem += "\n  " + Printable(dir) + ": " + LinuxCommandLine(dir);
        }
    }
    return 0;
}

unsigned long OwnLinuxProcessId(std::string *problem)
{
    static std::string why;
    static const unsigned long id = WineMajorVersion() ? FindOwnLinuxProcess(&why) : 0;
    if (problem)
        *problem = WineMajorVersion() && !id ? why : std::string();
    return id;
}

bool RunsOnEmulator()
{
    const unsigned long self = OwnLinuxProcessId();
    // Read through the server, which no emulator answers for: the real
    // command line.
    return self && IsEmulator(L"Z:\\proc\\" + std::to_wstring(self));
}

std::string UniqueToken(const std::string &purpose)
{
    const unsigned long linuxId = OwnLinuxProcessId();
    return purpose + (linuxId ? "-L" + std::to_string(linuxId) : "-W" + std::to_string(GetCurrentProcessId())) +
           "-" + Hex(RandomBits());
}

// Bytes of a Linux command line, printable as a wide string's are.
static std::string PrintableBytes(const std::string &bytes)
{
    std::wstring wide;
    for (unsigned char c : bytes)
        wide += (wchar_t)c;
    return Printable(wide);
}

LinuxProcess FindLinuxProcess(const std::string &word)
{
    LinuxProcess result;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        result.problem = "Z:\\proc could not be read (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    std::vector<std::wstring> matches;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        std::wstring dir = std::wstring(L"Z:\\proc\\") + found.cFileName;
        std::string line = ReadWholeFile(dir + L"\\cmdline");
        // Words are separated by NULs; the word must be a whole one.
        for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
            size_t end = at + word.size();
            if ((at == 0 || line[at - 1] == '\0') && (end == line.size() || line[end] == '\0')) {
                matches.push_back(dir);
                break;
            }
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (matches.size() == 1) {
        result.path = matches[0];
        return result;
    }
    result.problem = matches.empty() ? "no Linux process has " + PrintableBytes(word) + " in its command line"
                                     : std::to_string(matches.size()) + " Linux processes have " + PrintableBytes(word) +
                                           " in their command line, not one:";
    for (const std::wstring &match : matches)
        result.problem += "\n  " + Printable(match) + ": " + LinuxCommandLine(match);
    return result;
}

std::string LinuxCommandLine(const std::wstring &linuxProcess)
{
    std::string line = ReadWholeFile(linuxProcess + L"\\cmdline");
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    for (char &c : line)
        if (c == '\0')
            c = ' ';
    return PrintableBytes(line);
}

std::string LinuxProgram(const std::wstring &linuxProcess)
{
    std::string line = ReadWholeFile(linuxProcess + L"\\cmdline");
    return line.substr(0, line.find('\0'));
}

bool IsEmulator(const std::wstring &linuxProcess)
{
    return LinuxProgram(linuxProcess).find("qemu-") != std::string::npos;
}

long LinuxStatusKiB(const std::wstring &linuxProcess, const char *field)
{
    if (linuxProcess.empty())
        return -1;
    std::string status = ReadWholeFile(linuxProcess + L"\\status");
    std::string key = std::string("\n") + field + ":";
    size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), NULL, 10);
}

ExitCode WaitForExit(const PROCESS_INFORMATION &process, DWORD limitMs)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    return ExitCode{code};
}

void EndProduct(PROCESS_INFORMATION *process)
{
    if (!process->hProcess)
        return;
    if (WaitForSingleObject(process->hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process->hProcess, 99);
        WaitForSingleObject(process->hProcess, EXIT_LIMIT_MS);
    }
    CloseHandle(process->hProcess);
    CloseHandle(process->hThread);
    *process = PROCESS_INFORMATION();
}
