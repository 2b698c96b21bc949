// driver.h: starting the product and driving it from another process,
// only through the platform's process and window services.
#pragma once

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "../process_end.h"
#include "../printable.h"

// Generous limits: under Wine on a busy machine a start can take seconds.
const DWORD START_LIMIT_MS = 20000;
const DWORD EXIT_LIMIT_MS = 20000;

// The file of this name in the folder of the running test program.
std::wstring PathBesideThisProgram(const std::wstring &name);
// The product under test: Kestrelvane.exe beside the test program.
std::wstring ProductPath();

// Starts the program at path (empty: the command line's first word, found
// as the system finds programs) with exactly this command line, as
// StartProduct, and with these process creation flags. Every program
// started here runs in one job that ends it when this test program ends,
// however that ends, and with no crash dialog to wait on.
bool StartProgram(const std::wstring &path, const std::wstring &commandLine, PROCESS_INFORMATION *process,
                  int show = -1, DWORD creationFlags = 0);

// Starts the product with exactly this command line (the first element is
// whatever the line says; the executable is ProductPath()). With show >= 0
// the start asks for that show value through STARTF_USESHOWWINDOW.
bool StartProduct(const std::wstring &commandLine, PROCESS_INFORMATION *process, int show = -1);

// "<quoted product path> " + arguments.
std::wstring ProductCommandLine(const std::wstring &arguments);

// The visible message box (dialog class #32770, caption "Kestrelvane") of
// the process, or null; with visibleOnly false, a hidden one too.
HWND FindBox(DWORD processId, bool visibleOnly = true);

// What a box is expected to show, in MessageBoxW's own terms: caption,
// text, and buttons and icon as its type flags (MB_OKCANCEL, MB_ICONERROR).
struct BoxLook {
    std::wstring caption;
    std::wstring text;
    bool anyText;
    UINT type;
    bool hiddenToo;   // a box that stays hidden or minimised is it too
};
// The reminder's box: "Kestrelvane", OK and Cancel, no icon, saying text.
BoxLook ReminderBox(const std::wstring &text);
// The same saying anything.
BoxLook AnyReminderBox();
// The box as it reads now: "a box captioned 'X' saying 'Y' with buttons OK,
// Cancel and no icon"; and the expected one in the same words.
std::string DescribeBox(HWND box);
std::string DescribeBoxLook(const BoxLook &look);

// Waits for the expected box of the process, other than notThis. It ends
// as soon as its answer is known: with the box; or with null when the
// process ends, when the time is up, or when a window of the program that
// was not shown as the wait began is shown and stays (about 300 ms) and
// is not the box: one with another caption, text, buttons or icon, or its
// host window. LastWaitSaw() then says what came instead. betweenLooks, if
// given, runs every 10 ms, as a test with windows of its own pumps them.
HWND WaitForBox(DWORD processId, const BoxLook &expected = AnyReminderBox(), HWND notThis = NULL,
                DWORD limitMs = START_LIMIT_MS, const std::function<void()> &betweenLooks = nullptr);
// Looks only for a visible box captioned "Kestrelvane" every pollMs, for
// the benchmark, which times it to the millisecond; null when the process
// ends or the time is up.
HWND WaitForBox(DWORD processId, DWORD limitMs, HWND notThis = NULL, DWORD pollMs = 10);
// The hidden host window (class "KESTRELVANE") of the process, or null.
HWND FindHostWindow(DWORD processId);
// Waits for the host window titled "Kestrelvane"; null when the process
// ends, when the time is up, when that window stays titled otherwise, when
// a window of another class has its title, or when the program shows a
// box without it (its box comes after it).
// LastWaitSaw() says which.
HWND WaitForHostWindow(DWORD processId, DWORD limitMs = START_LIMIT_MS);
// What the last wait on the program that did not get its answer, on this
// thread, saw instead, in the program's terms, for failure messages:
// "after 310 ms the program shows a box captioned ... , not the awaited
// box captioned ...".
std::string LastWaitSaw();
// Every visible top-level window of the process, described: "a box
// captioned ...", "the window of class 'KESTRELVANE' titled 'Kestrelvane'
// shown"; "no window shown" when none is.
std::string DescribeShownWindows(DWORD processId);
// Every top-level window of the process, hidden ones too.
std::vector<HWND> TopLevelWindows(DWORD processId);

std::wstring WindowText(HWND hwnd);
std::wstring ClassName(HWND hwnd);
// The box's message: the text of its static control that is not the icon.
std::wstring BoxText(HWND box);
// The box's icon: its static control of type SS_ICON, or null.
HWND BoxIconControl(HWND box);

// Presses a button of the box: the notification its click sends the box,
// posted, so that it needs neither focus nor the foreground, which Windows
// does not always give the box of a process in the background.
void PressButton(HWND box, int id);

// The Wine version the tests run under ("8.0", "10.0"), or empty on Windows.
std::string WineVersion();
// Its major number, or 0 on Windows.
int WineMajorVersion();
// What the tests run on, for reports: "Windows 10.0.26100" (the version
// the system has, not the one it shows programs without a manifest) or
// "Wine 10.0".
std::string PlatformName();

// A line about what the platform did where no answer is wrong, such as
// whether a box came to the front: "report: TEXT (PLATFORM, N-bit)". The
// test command prints these lines, and the Windows job adds them to its
// summary.
void Report(const std::string &text);

// Under Wine a Windows process is also a Linux process, seen through
// Wine's Z: drive as "Z:\proc\PID". This process's own Linux process id
// (qemu's where it runs under qemu), or 0, with the reason in *problem
// under Wine, and always 0 on Windows. Z:\proc\self does not name it:
// under Wine that is the prefix's wineserver, which opens the files.
unsigned long OwnLinuxProcessId(std::string *problem = NULL);
// The same looked for anew, each time, under Wine only.
unsigned long FindOwnLinuxProcessId(std::string *problem);
// Whether this process runs on an emulated processor: under Wine, its
// Linux process is qemu's.
bool RunsOnEmulator();
// A word for a command line that no other process on the machine has:
// "PURPOSE-L<Linux pid>-<64 random bits>" under Wine, "PURPOSE-W<Windows
// pid>-<random>" on Windows. Windows process ids repeat in every prefix
// (each has a wineserver of its own, and several run side by side), so
// a Windows pid alone names a process only within its own prefix; the
// Linux pid is unique among the running processes of the machine, and the
// random part among those that have been.
std::string UniqueToken(const std::string &purpose);

// The Linux process whose command line has this whole word (a token from
// UniqueToken given to the program, or its full Windows path). Exactly
// one must have it: with none, or more than one, path is empty and problem
// says what was found (each process and its command line).
struct LinuxProcess {
    std::wstring path;     // "Z:\proc\PID"
    std::string problem;
};
LinuxProcess FindLinuxProcess(const std::string &word);
// Its command line, its words separated by blanks, printable.
std::string LinuxCommandLine(const std::wstring &linuxProcess);
// The first word of its command line: the program that runs it.
std::string LinuxProgram(const std::wstring &linuxProcess);
// Whether that is an emulator (qemu), whose own memory is counted with the
// program's.
bool IsEmulator(const std::wstring &linuxProcess);
// A figure of its status file in KiB ("VmRSS", "VmHWM", "RssAnon"), or -1.
long LinuxStatusKiB(const std::wstring &linuxProcess, const char *field);

// A process's exit code, which failure messages print with its meaning:
// "0xC0000005: the program crashed (access violation)" rather than a number,
// and, where the wait ended without an exit, what the program did instead.
struct ExitCode {
    DWORD value;
    std::string instead;
    operator DWORD() const { return value; }
};
// Compared with any number (0u, STILL_ACTIVE) without an ambiguity.
template <typename Number>
bool operator==(ExitCode code, Number number)
{
    return code.value == (DWORD)number;
}
template <typename Number>
bool operator!=(ExitCode code, Number number)
{
    return code.value != (DWORD)number;
}
inline std::ostream &operator<<(std::ostream &out, ExitCode code)
{
    out << DescribeExitCode(code.value);
    if (!code.instead.empty())
        out << ": " << code.instead;
    return out;
}
// What GoogleTest prints for it.
inline void PrintTo(ExitCode code, std::ostream *out)
{
    *out << code;
}

// Waits for the process to end; returns its exit code, or STILL_ACTIVE
// when the time is up or, sooner, when a box that was not there as the
// wait began is shown and stays instead: its `instead` then says what the
// program shows. betweenLooks, if given, runs after each look, as
// WaitForBox's does.
ExitCode WaitForExit(const PROCESS_INFORMATION &process, DWORD limitMs = EXIT_LIMIT_MS,
                     const std::function<void()> &betweenLooks = nullptr);

// Ends the process if it is still running and closes its handles.
void EndProduct(PROCESS_INFORMATION *process);
