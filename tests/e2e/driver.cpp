// driver.cpp: starting the product and driving it from another process.
#include "driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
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

// How long a wrong window must stay the same, over at least this many
// looks, before a wait takes it for the program's answer: a box is read
// while the system may still be building it.
const DWORD SETTLE_MS = 300;
const int SETTLE_LOOKS = 3;

// Each thread's own: the driver's test waits on several programs at once.
thread_local std::string g_lastWaitSaw;

// Ends a wait with what it saw: null for the caller, and the words for
// LastWaitSaw().
HWND Saw(const std::string &what)
{
    g_lastWaitSaw = what;
    return NULL;
}

std::string Quoted(const std::wstring &text)
{
    return "'" + Printable(text) + "'";
}

// "after 310 ms ".
std::string After(DWORD start)
{
    return "after " + std::to_string(GetTickCount() - start) + " ms ";
}

// What one wrong thing seen on each look must do to count: stay the same.
struct Settling {
    std::string seen;
    DWORD since = 0;
    int looks = 0;
    // Whether what is seen now has stayed long enough; empty: nothing wrong.
    bool Settled(const std::string &now)
    {
        if (now != seen) {
            seen = now;
            since = GetTickCount();
            looks = 0;
        }
        return !seen.empty() && ++looks >= SETTLE_LOOKS && GetTickCount() - since >= SETTLE_MS;
    }
};

// The buttons a box of this type has, by id, and their names.
struct ButtonName {
    int id;
    const char *name;
};
const ButtonName BUTTON_NAMES[] = {
    {IDOK, "OK"},         {IDCANCEL, "Cancel"},       {IDABORT, "Abort"},        {IDRETRY, "Retry"},
    {IDIGNORE, "Ignore"}, {IDYES, "Yes"},             {IDNO, "No"},              {IDTRYAGAIN, "Try Again"},
    {IDCONTINUE, "Continue"},
};

std::vector<int> ButtonsOfType(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    }
    return {};
}

std::string ButtonsText(const std::vector<std::string> &names)
{
    if (names.empty())
        return "with no buttons";
    std::string text = names.size() == 1 ? "with button " : "with buttons ";
    for (size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text;
}

// The icons a box can carry, by its type flag, as this process loads them
// (the same handles as the box's where the system shares them between
// processes; Wine loads them anew in each).
struct IconName {
    UINT flag;
    LPCWSTR id;
    const char *name;
};
const IconName ICON_NAMES[] = {
    {MB_ICONERROR, (LPCWSTR)IDI_ERROR, "an error icon"},
    {MB_ICONQUESTION, (LPCWSTR)IDI_QUESTION, "a question icon"},
    {MB_ICONWARNING, (LPCWSTR)IDI_WARNING, "a warning icon"},
    {MB_ICONINFORMATION, (LPCWSTR)IDI_INFORMATION, "an information icon"},
};

// Which of those icons the control shows, told by its pixels on the
// screen where its handle is not one this process has: its flag, or 0
// when none fits clearly (the screen cannot be read, the box is covered).
// Each is drawn on the colour of the control's corner, which the icon
// leaves uncovered, and compared with what the screen shows.
UINT IconOnScreen(HWND control)
{
    const int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
    RECT rect = {};
    if (!GetWindowRect(control, &rect) || rect.right - rect.left < width || rect.bottom - rect.top < height)
        return 0;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    UINT found = 0;
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        const DWORD *pixels = static_cast<const DWORD *>(bits);
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        GdiFlush();
        const std::vector<DWORD> seen(pixels, pixels + width * height);
        const COLORREF corner = RGB(seen[0] >> 16 & 0xFF, seen[0] >> 8 & 0xFF, seen[0] & 0xFF);
        double best = 1e9, second = 1e9;
        for (const IconName &icon : ICON_NAMES) {
            HBRUSH brush = CreateSolidBrush(corner);
            RECT all = {0, 0, width, height};
            FillRect(memory, &all, brush);
            DeleteObject(brush);
            DrawIconEx(memory, 0, 0, LoadIconW(NULL, icon.id), width, height, 0, NULL, DI_NORMAL);
            GdiFlush();
            double difference = 0;
            for (int i = 0; i < width * height; ++i) {
                for (int shift = 0; shift < 24; shift += 8)
                    difference += std::abs((int)(seen[i] >> shift & 0xFF) - (int)(pixels[i] >> shift & 0xFF));
            }
            difference /= 3.0 * width * height;
            if (difference < best) {
                second = best;
                best = difference;
                found = icon.flag;
            } else if (difference < second) {
                second = difference;
            }
        }
        if (best >= 20 || best * 2 >= second)
            found = 0;
        SelectObject(memory, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return found;
}

std::string IconText(UINT flag)
{
    for (const IconName &icon : ICON_NAMES) {
        if (icon.flag == flag)
            return icon.name;
    }
    return flag ? "an icon" : "no icon";
}

// A box as read from outside.
struct BoxRead {
    std::wstring caption, text;
    std::vector<int> buttons;         // ids, in the box's order
    std::vector<std::string> names;   // their labels, without the & marks
    bool icon;                        // an icon is shown
    UINT iconFlag;                    // its MB_ICON flag, 0 where it cannot be told
    HWND iconControl;
};

// Its text, buttons and icon control in one pass, as the soak reads a
// thousand boxes.
BOOL CALLBACK CollectChild(HWND child, LPARAM lParam)
{
    BoxRead *read = reinterpret_cast<BoxRead *>(lParam);
    const std::wstring className = ClassName(child);
    if (className == L"Static") {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            read->text += WindowText(child);
        else if (!read->iconControl)
            read->iconControl = child;
        return TRUE;
    }
    if (className != L"Button" || !IsWindowVisible(child))
        return TRUE;
    read->buttons.push_back(GetDlgCtrlID(child));
    std::wstring label;
    for (wchar_t ch : WindowText(child)) {
        if (ch != L'&')
            label += ch;
    }
    read->names.push_back(Printable(label));
    return TRUE;
}

// False when the box's thread did not say which icon it shows in time.
bool ReadBox(HWND box, BoxRead *read)
{
    *read = BoxRead();
    read->caption = WindowText(box);
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(read));
    HWND control = read->iconControl;
    DWORD_PTR icon = 0;
    if (control && IsWindowVisible(control) &&
        !SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &icon))
        return false;
    read->icon = icon != 0;
    for (const IconName &known : ICON_NAMES) {
        if (icon && (HICON)icon == LoadIconW(NULL, known.id))
            read->iconFlag = known.flag;
    }
    return true;
}

std::string DescribeRead(BoxRead read)
{
    if (read.icon && !read.iconFlag)
        read.iconFlag = IconOnScreen(read.iconControl);
    return "a box captioned " + Quoted(read.caption) + " saying " + Quoted(read.text) + " " +
           ButtonsText(read.names) + " and " +
           (read.iconFlag ? IconText(read.iconFlag) : read.icon ? "an icon" : "no icon");
}

bool Matches(const BoxRead &read, const BoxLook &look)
{
    std::vector<int> expected = ButtonsOfType(look.type), buttons = read.buttons;
    std::sort(expected.begin(), expected.end());
    std::sort(buttons.begin(), buttons.end());
    const UINT iconFlag = look.type & MB_ICONMASK;
    return read.caption == look.caption && (look.anyText || read.text == look.text) && buttons == expected &&
           read.icon == (iconFlag != 0) && (!read.iconFlag || read.iconFlag == iconFlag);
}

bool IsBoxWindow(HWND hwnd)
{
    return ClassName(hwnd) == L"#32770";
}

// A shown window of the program, in its terms.
std::string DescribeWindowShown(HWND hwnd)
{
    if (IsBoxWindow(hwnd)) {
        BoxRead read;
        return ReadBox(hwnd, &read) ? DescribeRead(read) : "a box captioned " + Quoted(WindowText(hwnd));
    }
    return "the window of class " + Quoted(ClassName(hwnd)) + " titled " + Quoted(WindowText(hwnd)) + " shown";
}

bool Contains(const std::vector<HWND> &windows, HWND hwnd)
{
    return std::find(windows.begin(), windows.end(), hwnd) != windows.end();
}

std::vector<HWND> ShownWindows(DWORD processId)
{
    std::vector<HWND> shown;
    for (HWND hwnd : TopLevelWindows(processId)) {
        if (IsWindowVisible(hwnd))
            shown.push_back(hwnd);
    }
    return shown;
}

// "the program ended with exit code 1", or empty while it runs.
struct Ending {
    HANDLE process;
    explicit Ending(DWORD processId)
        : process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId))
    {
    }
    ~Ending()
    {
        if (process)
            CloseHandle(process);
    }
    std::string Now() const
    {
        DWORD code = STILL_ACTIVE;
        if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
            return "the program ended with exit code " + DescribeExitCode(code);
        return "";
    }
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

BoxLook ReminderBox(const std::wstring &text)
{
    return BoxLook{L"Kestrelvane", text, false, MB_OKCANCEL, false};
}

BoxLook AnyReminderBox()
{
    return BoxLook{L"Kestrelvane", L"", true, MB_OKCANCEL, false};
}

std::string DescribeBox(HWND box)
{
    BoxRead read;
    if (!IsWindow(box))
        return "no box";
    return ReadBox(box, &read) ? DescribeRead(read) : "a box whose thread did not answer STM_GETICON";
}

std::string DescribeBoxLook(const BoxLook &look)
{
    std::vector<std::string> names;
    for (int id : ButtonsOfType(look.type)) {
        for (const ButtonName &known : BUTTON_NAMES) {
            if (known.id == id)
                names.push_back(known.name);
        }
    }
    return "a box captioned " + Quoted(look.caption) + " saying " + (look.anyText ? "anything" : Quoted(look.text)) +
           " " + ButtonsText(names) + " and " + IconText(look.type & MB_ICONMASK);
}

std::string LastWaitSaw()
{
    return g_lastWaitSaw;
}

std::string DescribeShownWindows(DWORD processId)
{
    std::string text;
    for (HWND hwnd : ShownWindows(processId))
        text += (text.empty() ? "" : "; ") + DescribeWindowShown(hwnd);
    return text.empty() ? "no window shown" : text;
}

HWND WaitForBox(DWORD processId, const BoxLook &expected, HWND notThis, DWORD limitMs,
                const std::function<void()> &betweenLooks)
{
    const DWORD start = GetTickCount();
    // "the awaited box captioned ...".
    const std::string awaited = "the awaited box" + DescribeBoxLook(expected).substr(5);
    // What was shown already is what the test has seen: only a window
    // shown since is taken for the program's answer.
    const std::vector<HWND> before = ShownWindows(processId);
    Settling wrong;
    const Ending ending(processId);
    g_lastWaitSaw.clear();
    for (;;) {
        std::string seen;
        for (HWND hwnd : TopLevelWindows(processId)) {
            if (hwnd == notThis)
                continue;
            if (IsBoxWindow(hwnd) && (IsWindowVisible(hwnd) || expected.hiddenToo)) {
                BoxRead read;
                if (!ReadBox(hwnd, &read))
                    continue;
                if (Matches(read, expected))
                    return hwnd;
                // Every message box has a button: one without any yet is
                // still being built, which on a busy machine, under the
                // emulator, can take longer than a wrong box must stay.
                if (seen.empty() && !Contains(before, hwnd) && !read.buttons.empty())
                    seen = DescribeRead(read);
            } else if (IsWindowVisible(hwnd) && seen.empty() && !Contains(before, hwnd)) {
                seen = DescribeWindowShown(hwnd);
            }
        }
        if (wrong.Settled(seen))
            return Saw(After(start) + "the program shows " + seen + ", not " + awaited);
        const std::string ended = ending.Now();
        if (!ended.empty())
            return Saw(After(start) + ended + ", having shown no such box: " + awaited);
        if (GetTickCount() - start >= limitMs)
            return Saw("no such box within " + std::to_string(limitMs) + " ms (" + awaited +
                       "); the program runs and shows: " + DescribeShownWindows(processId));
        if (betweenLooks)
            betweenLooks();
        Sleep(10);
    }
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
    const DWORD start = GetTickCount();
    Settling wrong;
    const Ending ending(processId);
    g_lastWaitSaw.clear();
    for (;;) {
        HWND hwnd = FindHostWindow(processId);
        std::string seen;
        if (hwnd && WindowText(hwnd) == L"Kestrelvane")
            return hwnd;
        if (hwnd) {
            seen = "the window of class 'KESTRELVANE' is titled " + Quoted(WindowText(hwnd)) + ", not 'Kestrelvane'";
        } else {
            // Its title, on a window of another class, is the host window
            // made with the wrong class.
            for (HWND other : TopLevelWindows(processId)) {
                if (!IsBoxWindow(other) && WindowText(other) == L"Kestrelvane") {
                    seen = "the program's window titled 'Kestrelvane' is of class " + Quoted(ClassName(other)) +
                           ", not 'KESTRELVANE'";
                    break;
                }
            }
            // The program makes its window before the thread that shows
            // its box, so a box without it means there is none to come.
            for (HWND box : ShownWindows(processId)) {
                if (!seen.empty())
                    break;
                if (!IsBoxWindow(box))
                    continue;
                std::string windows;
                for (HWND other : TopLevelWindows(processId)) {
                    if (!IsBoxWindow(other))
                        windows += std::string(windows.empty() ? "" : ", ") + "class " + Quoted(ClassName(other)) +
                                   " titled " + Quoted(WindowText(other)) +
                                   (IsWindowVisible(other) ? " (shown)" : " (hidden)");
                }
                seen = "the program shows " + DescribeWindowShown(box) +
                       " but has no window of class 'KESTRELVANE'; its other windows: " +
                       (windows.empty() ? "none" : windows);
                break;
            }
        }
        if (wrong.Settled(seen))
            return Saw(After(start) + seen);
        const std::string ended = ending.Now();
        if (!ended.empty())
            return Saw(After(start) + ended + ", with no window of class 'KESTRELVANE' titled 'Kestrelvane'");
        if (GetTickCount() - start >= limitMs)
            return Saw("no window of class 'KESTRELVANE' titled 'Kestrelvane' within " + std::to_string(limitMs) +
                       " ms; the program runs and shows: " + DescribeShownWindows(processId));
        Sleep(10);
    }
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
unsigned long FindOwnLinuxProcessId(std::string *problem)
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
    static const unsigned long id = WineMajorVersion() ? FindOwnLinuxProcessId(&why) : 0;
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

ExitCode WaitForExit(const PROCESS_INFORMATION &process, DWORD limitMs, const std::function<void()> &betweenLooks)
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0 || !limitMs) {
        GetExitCodeProcess(process.hProcess, &code);
        return ExitCode{code, ""};
    }
    // A box that comes instead of the end is the program's answer.
    const DWORD start = GetTickCount();
    const std::vector<HWND> before = ShownWindows(process.dwProcessId);
    Settling wrong;
    for (;;) {
        const DWORD waited = GetTickCount() - start;
        if (WaitForSingleObject(process.hProcess, std::min<DWORD>(10, limitMs - std::min(waited, limitMs))) ==
            WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &code);
            return ExitCode{code, ""};
        }
        std::string seen;
        for (HWND hwnd : ShownWindows(process.dwProcessId)) {
            if (IsBoxWindow(hwnd) && !Contains(before, hwnd)) {
                seen = DescribeWindowShown(hwnd);
                break;
            }
        }
        if (wrong.Settled(seen))
            return ExitCode{STILL_ACTIVE, After(start) + "the program shows " + seen + " instead of ending"};
        if (GetTickCount() - start >= limitMs)
            return ExitCode{STILL_ACTIVE, "after " + std::to_string(limitMs) + " ms, showing " +
                                              DescribeShownWindows(process.dwProcessId)};
        if (betweenLooks)
            betweenLooks();
    }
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
