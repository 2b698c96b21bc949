// driver_fixture.cpp: a stand-in for the product that misbehaves as its
// command line says, so that the end-to-end driver (tests/e2e/driver.h)
// can be tried on wrong programs as well as the right one
// (driver_test.cpp). Every word it does not know is left alone: a token
// for the tests that find its Linux process.
//
//   --host CLASS TITLE      a top-level window of that class and title,
//                           hidden, made first, as the product's host window
//   --show-host             that window shown
//   --box CAPTION TEXT TYPE a message box (TYPE: MessageBoxW's flags)...
//   --box-after MS          ...shown MS after the start (0)
//   --half-built CAPTION TEXT a dialog window with that caption and text
//                           and no button yet, as a box looks while the
//                           system is still building it, shown and left so
//   --exit-after MS CODE    ends with CODE MS after its box is up, or
//                           after the start when it shows none
//   --twin                  first starts a copy of itself with the same
//                           words, which shows nothing and ends with it
//   --go NAME               does all of that only once the event NAME is
//                           set (at most 60 s), so that what it shows comes
//                           after the test's wait has begun
//
// With none of them it shows nothing and runs until it is ended.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

struct Orders {
    const wchar_t *hostClass = nullptr, *hostTitle = nullptr;
    bool showHost = false;
    const wchar_t *caption = nullptr, *text = nullptr;
    const wchar_t *halfCaption = nullptr, *halfText = nullptr;
    UINT type = 0;
    DWORD boxAfter = 0;
    bool exits = false;
    DWORD exitAfter = 0;
    UINT exitCode = 0;
    bool twin = false;
    const wchar_t *go = nullptr;
    DWORD twinOf = 0;   // the copy: the process it ends with
};

Orders g_orders;

DWORD g_boxThread = 0;

BOOL CALLBACK IsShownBox(HWND hwnd, LPARAM lParam)
{
    WCHAR name[16] = {};
    GetClassNameW(hwnd, name, 16);
    if (std::wcscmp(name, L"#32770") != 0 || !IsWindowVisible(hwnd))
        return TRUE;
    *reinterpret_cast<bool *>(lParam) = true;
    return FALSE;
}

bool BoxIsUp()
{
    bool up = false;
    EnumThreadWindows(g_boxThread, IsShownBox, reinterpret_cast<LPARAM>(&up));
    return up;
}

DWORD WINAPI ShowBox(LPVOID)
{
    Sleep(g_orders.boxAfter);
    MessageBoxW(NULL, g_orders.text, g_orders.caption, g_orders.type);
    return 0;
}

// The command line with --twin taken out and "--twin-of PID" put in.
std::wstring TwinCommandLine(int argc, wchar_t **argv)
{
    std::wstring line;
    for (int i = 0; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--twin") == 0)
            continue;
        line += (line.empty() ? L"\"" : L" \"") + std::wstring(argv[i]) + L"\"";
    }
    return line + L" --twin-of " + std::to_wstring(GetCurrentProcessId());
}

// Whether the process has a window yet: its Windows code runs, and its
// Linux process carries its command line.
BOOL CALLBACK IsWindowOf(HWND hwnd, LPARAM lParam)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    if (processId != *reinterpret_cast<DWORD *>(lParam))
        return TRUE;
    *reinterpret_cast<DWORD *>(lParam) = 0;
    return FALSE;
}

// Starts the copy and waits, at most 60 s, until it has made its window.
// It runs in this process's job, so it ends with whoever started this.
bool StartTwin(int argc, wchar_t **argv)
{
    std::wstring line = TwinCommandLine(argc, argv);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return false;
    for (int look = 0; look < 6000; ++look) {
        DWORD id = process.dwProcessId;
        EnumWindows(IsWindowOf, reinterpret_cast<LPARAM>(&id));
        if (!id)
            return true;
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

bool ReadOrders(int argc, wchar_t **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::wstring word = argv[i];
        const int left = argc - i - 1;
        if (word == L"--host" && left >= 2) {
            g_orders.hostClass = argv[++i];
            g_orders.hostTitle = argv[++i];
        } else if (word == L"--show-host") {
            g_orders.showHost = true;
        } else if (word == L"--box" && left >= 3) {
            g_orders.caption = argv[++i];
            g_orders.text = argv[++i];
            g_orders.type = (UINT)std::wcstoul(argv[++i], NULL, 0);
        } else if (word == L"--half-built" && left >= 2) {
            g_orders.halfCaption = argv[++i];
            g_orders.halfText = argv[++i];
        } else if (word == L"--box-after" && left >= 1) {
            g_orders.boxAfter = std::wcstoul(argv[++i], NULL, 10);
        } else if (word == L"--exit-after" && left >= 2) {
            g_orders.exits = true;
            g_orders.exitAfter = std::wcstoul(argv[++i], NULL, 10);
            g_orders.exitCode = (UINT)std::wcstoul(argv[++i], NULL, 10);
        } else if (word == L"--twin") {
            g_orders.twin = true;
        } else if (word == L"--go" && left >= 1) {
            g_orders.go = argv[++i];
        } else if (word == L"--twin-of" && left >= 1) {
            g_orders.twinOf = std::wcstoul(argv[++i], NULL, 10);
        } else if (word.compare(0, 2, L"--") == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // A word it does not know is a mistake in the test: 2, not a guess.
    if (!argv || !ReadOrders(argc, argv))
        return 2;
    if (g_orders.twinOf) {
        // The copy: a window, so that its start can be seen, then nothing
        // until the first ends.
        CreateWindowExW(0, L"STATIC", L"copy", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
        HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, g_orders.twinOf);
        if (first)
            WaitForSingleObject(first, INFINITE);
        return 0;
    }
    if (g_orders.twin && !StartTwin(argc, argv))
        return 3;
    if (g_orders.go) {
        HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, g_orders.go);
        if (!go || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
            return 6;
    }
    if (g_orders.hostClass) {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = g_orders.hostClass;
        RegisterClassExW(&windowClass);
        HWND host = CreateWindowExW(0, g_orders.hostClass, g_orders.hostTitle, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200,
                                    NULL, NULL, instance, NULL);
        if (!host)
            return 4;
        if (g_orders.showHost)
            ShowWindow(host, SW_SHOWNOACTIVATE);
    }
    if (g_orders.halfCaption) {
        // "#32770" names the system's dialog class by its atom.
        HWND half = CreateWindowExW(WS_EX_DLGMODALFRAME, L"#32770", g_orders.halfCaption,
                                    WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 300, 120, NULL, NULL, instance, NULL);
        if (!half || !CreateWindowExW(0, L"STATIC", g_orders.halfText, WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 260,
                                      20, half, (HMENU)0xFFFF, instance, NULL))
            return 7;
    }
    if (g_orders.caption && !CreateThread(NULL, 0, ShowBox, NULL, 0, &g_boxThread))
        return 5;
    // Its windows answer while it waits for its end; the time to its end
    // runs from its box, however long the system took to show it.
    bool counting = !g_orders.caption;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD wait = INFINITE;
        if (g_orders.exits && !counting && BoxIsUp()) {
            counting = true;
            start = GetTickCount();
        }
        if (g_orders.exits && !counting)
            wait = 10;
        if (g_orders.exits && counting) {
            const DWORD waited = GetTickCount() - start;
            if (waited >= g_orders.exitAfter)
                ExitProcess(g_orders.exitCode);
            wait = g_orders.exitAfter - waited;
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, wait, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}
