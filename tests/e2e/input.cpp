// input.cpp: the real mouse and keyboard, and the test's own windows under
// them.
#include "input.h"

namespace {

// Whether SendMouseButton last sent the left button down, for MouseKept to
// let it go.
bool g_leftHeld;

LRESULT CALLBACK PressCounterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for the messages that arrive while CreateWindowExW is still running, because
    // OpenPressCounter stores the pointer after that; hence the checks below.
    PressCounter *counter = reinterpret_cast<PressCounter *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_MOUSEACTIVATE:
        // Not activated by a press, as WS_EX_NOACTIVATE says: Wine asks
        // here, and eats a press whose activation fails.
        return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
        if (counter)
            ++counter->presses;
        break;
    case WM_LBUTTONUP:
        if (counter)
            ++counter->releases;
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

bool AllSent(UINT sent, UINT asked, const std::string &what, std::string *problem)
{
    // Asking for no inputs counts as a failure, since nothing would have been proven sent.
    if (asked > 0 && sent == asked)
        return true;
    // Fetched before the message is built, as building it may call functions that change the last
    // error.
    DWORD error = GetLastError();
    *problem = "SendInput took " + std::to_string(sent) + " of the " + std::to_string(asked) + " input" +
               (asked == 1 ? "" : "s") + " of " + what + ", error " + std::to_string(error);
    return false;
}

bool SendKey(WORD key, DWORD flags, const std::string &what, std::string *problem)
{
    // One event per call: a full keystroke takes a second call with KEYEVENTF_KEYUP in flags.
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    return AllSent(SendInput(1, &input, sizeof input), 1, what, problem);
}

namespace {

// A mouse input that moves to a screen point, in the 65536ths of the
// virtual screen that SendInput takes (it rounds down to the pixel), with
// these button flags.
INPUT MouseInput(POINT at, DWORD buttons)
{
    // The virtual screen's origin is negative when a monitor stands left of or above the primary
    // one, so points are first made relative to it.
    const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const LONG width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Rounded up to undo the rounding down: at a width of 1920, x = 100 gives 3414, which maps
    // back to 100.02 and so to pixel 100, whereas 3413 would map to 99.99 and land on 99. The
    // product needs 64 bits, as it passes the range of a LONG from 32768 pixels on.
    input.mi.dx = (LONG)(((LONGLONG)(at.x - left) * 65536 + width - 1) / width);
    input.mi.dy = (LONG)(((LONGLONG)(at.y - top) * 65536 + height - 1) / height);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | buttons;
    return input;
}

}  // namespace

bool MoveMouse(POINT to, const std::string &what, std::string *problem)
{
    INPUT input = MouseInput(to, 0);
    return AllSent(SendInput(1, &input, sizeof input), 1, what, problem);
}

bool SendMouseButton(POINT at, DWORD flags, const std::string &what, std::string *problem)
{
    INPUT input = MouseInput(at, flags);
    if (!AllSent(SendInput(1, &input, sizeof input), 1, what, problem))
        return false;
    // Noted after the system took the input, so a refused press leaves nothing to release. Other
    // buttons do not touch the flag.
    if (flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP))
        g_leftHeld = (flags & MOUSEEVENTF_LEFTDOWN) != 0;
    return true;
}

bool SendDoubleClick(POINT at, const std::string &what, std::string *problem)
{
    INPUT inputs[4];
    // Even entries press and odd ones release, so the sequence ends with the button up and
    // g_leftHeld needs no change.
    for (int i = 0; i < 4; ++i)
        inputs[i] = MouseInput(at, i % 2 ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN);
    return AllSent(SendInput(4, inputs, sizeof inputs[0]), 4, what, problem);
}

ATOM RegisterTestWindowClass(LPCWSTR name, WNDPROC procedure)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(NULL);
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszClassName = name;
    return RegisterClassW(&windowClass);
}

PressCounter::~PressCounter()
{
    // A window can be destroyed only by the thread that made it, so the counter must go out of
    // scope on the thread that opened it.
    if (window)
        DestroyWindow(window);
}

bool OpenPressCounter(const RECT &rect, PressCounter *counter, std::string *problem)
{
    // A static local, so the class is registered at the first call and reused by later ones. If
    // that fails, CreateWindowExW below fails too and the problem is reported there.
    static const ATOM registered = RegisterTestWindowClass(L"KestrelvaneTestPressCounter", PressCounterProc);
    (void)registered;
    counter->window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                      L"KestrelvaneTestPressCounter", L"", WS_POPUP, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, NULL, NULL,
                                      GetModuleHandleW(NULL), NULL);
    if (!counter->window) {
        *problem = "cannot make the window that counts presses: error " + std::to_string(GetLastError());
        return false;
    }
    // The window keeps the counter's address, so the struct must stay in place while the window
    // lives. It is stored before the window is shown, so that the first press is counted.
    SetWindowLongPtrW(counter->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(counter));
    ShowWindow(counter->window, SW_SHOWNOACTIVATE);
    UpdateWindow(counter->window);
    return true;
}

OwnWindow::~OwnWindow()
{
    // The handle may be stale by now if the window was already destroyed during the test.
    if (window && IsWindow(window))
        DestroyWindow(window);
}

MouseKept::MouseKept()
{
    GetCursorPos(&home);
}

MouseKept::~MouseKept()
{
    std::string ignored;
    // The release carries home as its point, so the button goes up there and not over whatever the
    // test last pressed on. A refusal is ignored because a destructor has nobody to report it to.
    if (g_leftHeld)
        SendMouseButton(home, MOUSEEVENTF_LEFTUP, "the left button let go", &ignored);
    SetCursorPos(home.x, home.y);
}
