// driver.cpp: starting the product and driving it from another process.
#include "driver.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The filter that FindTopLevel hands to MatchWindow through EnumWindows' LPARAM, with the answer
// in the same object. It lives on FindTopLevel's stack, which is enough because EnumWindows
// returns only after the last callback.
struct Search {
    DWORD processId;
    const wchar_t *className;
    const wchar_t *title;      // null: any
    bool visibleOnly;
    // A window to pass over even if all else matches, so that a caller can wait for the next box
    // while an earlier one is still open; NULL excludes nothing.
    HWND notThis;
    HWND found;
};

// Returning TRUE moves the enumeration on to the next window, so each failed test rejects only
// this one; FALSE ends it at the first match.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam)
{
    Search *search = reinterpret_cast<Search *>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (processId != search->processId || hwnd == search->notThis)
        return TRUE;
    // ClassName returns a std::wstring, so this compares the characters, case included, and not
    // the pointers.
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
    // found starts as NULL and is written only on a match, so NULL means that no window passed the
    // filter.
    Search search = {processId, className, title, visibleOnly, notThis, NULL};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The pair carries the process ID in and the collected windows out. Unlike MatchWindow this never
// stops early, because every window of the process is wanted.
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
    // The inner comparison says whether the control is an icon, the outer one whether that is what
    // was asked. The types are numbers within SS_TYPEMASK, so they are compared whole, not tested
    // bit by bit.
    return ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) == icon;
}

// Texts are joined in enumeration order with nothing between them, so a box with two text controls
// reads as one run.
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

// Reads until ReadFile delivers no more instead of asking for the size first, since files under
// /proc report a size of zero. A file that cannot be opened gives the same empty string as an
// empty one.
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
    // The open handle also keeps the process ID from being reused while the watch lives. If
    // OpenProcess fails, Ended stays false and a wait simply runs to its time limit.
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
    // The cut is just after the last separator, which stays in the result. With no separator, npos
    // + 1 wraps to 0 and the name stands alone.
    return result.substr(0, result.find_last_of(L"\\/") + 1) + name;
}

std::wstring ProductPath()
{
    return PathBesideThisProgram(L"Kestrelvane.exe");
}

std::wstring ProductCommandLine(const std::wstring &arguments)
{
    // The quotes keep a path with spaces together as the first word of the command line.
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
    // A negative show leaves the flag unset, so wShowWindow is not passed on; 0 is a real value,
    // SW_HIDE.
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
        // Read at once, before printf or any other call can replace it.
        const DWORD error = GetLastError();
        // Attempts 1 and 2 go on to the retry, each after a 500 ms pause; a third failure, or any
        // other error at once, goes back to the caller.
        if (error != ERROR_INTERNAL_ERROR || attempt == 3)
            return false;
        std::printf("start of %s failed with error %lu (ERROR_INTERNAL_ERROR); trying again\n",
                    Printable(commandLine).c_str(), error);
        std::fflush(stdout);
        // The failed call may have altered the buffer, so each retry starts from a fresh copy.
        line = commandLine;
        Sleep(500);
    }
    if (!AssignProcessToJobObject(job, process->hProcess)) {
        // Saved because the clean-up makes system calls of its own; it is put back so that the
        // caller sees why the assignment failed.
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
    // The window is looked for before the time is checked, so even a limit of 0 gives one look.
    do {
        HWND box = FindTopLevel(processId, L"#32770", L"Kestrelvane", true, notThis);
        if (box)
            return box;
        if (watch.Ended())
            return NULL;
        // The unsigned difference holds when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
        // 0x20, or 32 ms.
        Sleep(pollMs);
    } while (GetTickCount() - start < limitMs);
    return NULL;
}

HWND FindHostWindow(DWORD processId)
{
    // Any title will do and the window may be hidden, so finding it does not mean that it is on
    // screen yet.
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
    // The size includes the terminator, so longer text is cut to 1023 characters. For another
    // process's window the system returns the stored caption without sending a message, so a hung
    // program cannot block this.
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
    // Posted, not sent: the call returns before the box has handled the click, so callers must
    // wait for its effect. The message is the one a real click sends, with the ID in the low word
    // and BN_CLICKED in the high word.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box, id));
}

std::string WineVersion()
{
    typedef const char *(__cdecl * GetVersionFunction)(void);
    // Wine's ntdll exports this function and Windows' own does not, so finding it is what tells
    // the two apart.
    GetVersionFunction getVersion =
        (GetVersionFunction)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return getVersion ? getVersion() : "";
}

int WineMajorVersion()
{
    // atoi stops at the first character that is not part of the number, so "8.0" gives 8.
    return std::atoi(WineVersion().c_str());
}

std::string PlatformName()
{
    if (WineMajorVersion())
        return "Wine " + WineVersion();
    // GetVersionExW answers 6.2 to a program that declares no newer
    // Windows in its manifest; ntdll's own call does not.
    struct Version {
        // The layout must match what RtlGetVersion fills in, and size must be set before the call.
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
    // The bit count is that of this program, from its pointer size: 4 bytes give 32, 8 give 64.
    std::printf("report: %s (%s, %d-bit)\n", text.c_str(), PlatformName().c_str(), (int)sizeof(void *) * 8);
    std::fflush(stdout);
}

std::wstring FindLinuxProcess(const std::string &word)
{
    WIN32_FIND_DATAW found;
    // Wine normally maps Z: to the Linux root, which makes /proc readable through the Windows file
    // calls. Where that path does not exist the result is empty.
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring result;
    do {
        // Process directories are named by number; other entries are skipped. In a do-while,
        // continue goes to the condition, so FindNextFileW still advances.
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        std::wstring dir = std::wstring(L"Z:\\proc\\") + found.cFileName;
        std::string line = ReadWholeFile(dir + L"\\cmdline");
        // Words are separated by NULs; the word must be a whole one.
        for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
            // For the word "a.exe" in "wine\0a.exe\0", at is 5 and end is 10, with NULs at 4 and
            // 10, so it matches; in "xa.exe" the character before it is an x, and the search goes
            // on from at + 1.
            size_t end = at + word.size();
            if ((at == 0 || line[at - 1] == '\0') && (end == line.size() || line[end] == '\0'))
                result = dir;
        }
    } while (result.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

std::string LinuxProgram(const std::wstring &linuxProcess)
{
    std::string line = ReadWholeFile(linuxProcess + L"\\cmdline");
    // The program is the first word. Without a NUL, find gives npos and substr keeps the whole
    // line.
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
    // The leading newline ties the field to the start of a line, so "Size" does not match inside
    // "VmSize". It also means that the file's very first line cannot be found.
    std::string key = std::string("\n") + field + ":";
    size_t at = status.find(key);
    // strtol skips the blanks after the colon and stops at the unit, so "VmRSS:   1234 kB" gives
    // 1234. An unreadable file or absent field gives -1.
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + key.size(), NULL, 10);
}

ExitCode WaitForExit(const PROCESS_INFORMATION &process, DWORD limitMs)
{
    // Stays the answer when the limit runs out; the process is then left running and its handles
    // open.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    return ExitCode{code};
}

void EndProduct(PROCESS_INFORMATION *process)
{
    // The handles are zeroed at the end, so a second call on the same structure stops here and
    // closes nothing twice.
    if (!process->hProcess)
        return;
    if (WaitForSingleObject(process->hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process->hProcess, 99);
        // TerminateProcess only starts the ending, so this waits, up to the limit, for the process
        // to be gone.
        WaitForSingleObject(process->hProcess, EXIT_LIMIT_MS);
    }
    CloseHandle(process->hProcess);
    CloseHandle(process->hThread);
    *process = PROCESS_INFORMATION();
}
