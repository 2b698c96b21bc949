// input.h: the user's own mouse and keyboard, as the system's input takes
// them, every input proven sent; the window a test puts under the mouse
// where it presses off the program's window; and what a test puts back
// when it ends, however it ends.
#pragma once

#include <windows.h>

#include <string>

// Whether SendInput took all `asked` inputs (it returns how many it took);
// if not, *problem names them (`what`) with the error. Where the system
// refuses injected input (a blocked input queue, a secure desktop) it
// takes none.
bool AllSent(UINT sent, UINT asked, const std::string &what, std::string *problem);

// A key, a move of the mouse or a mouse button as the user's hardware
// gives it: into the system's input, which sends it to whatever window is
// under the mouse or has the keyboard, and which nothing can tell from a
// user's own. False, with *problem naming `what` and the error, when it
// was not taken.
bool SendKey(WORD key, DWORD flags, const std::string &what, std::string *problem);
bool MoveMouse(POINT to, const std::string &what, std::string *problem);
// A press or release (MOUSEEVENTF_LEFTDOWN and the like) at a screen point:
// the point goes with it, so that it lands there whatever moved the cursor
// since. Under Wine that can be the X server's late word on where the
// pointer was when a window appeared under it, read by that window's
// process after the test moved the mouse.
bool SendMouseButton(POINT at, DWORD flags, const std::string &what, std::string *problem);
// The left button pressed and released twice at a screen point, in one
// call, so that all four come within the double-click time.
bool SendDoubleClick(POINT at, const std::string &what, std::string *problem);

// A window of the test's own under a point where the mouse presses off the
// program's window, so that the press lands on nothing else (on Windows
// the desktop would take the mouse capture for a rubber band, and with it
// what follows): topmost, never activated, and leaving the mouse to the
// default handling, which takes no capture. It counts the left presses and
// releases it gets while this thread pumps messages, and goes with the
// struct.
struct PressCounter {
    HWND window = NULL;
    int presses = 0;
    int releases = 0;
    PressCounter() = default;
    PressCounter(const PressCounter &) = delete;
    PressCounter &operator=(const PressCounter &) = delete;
    ~PressCounter();
};

// Opens the counter's window over rect (screen coordinates); false, with
// *problem saying why, when it cannot.
bool OpenPressCounter(const RECT &rect, PressCounter *counter, std::string *problem);

// Registers a plain window class of the test's own, once, with this
// procedure; its atom, 0 when it cannot be registered.
ATOM RegisterTestWindowClass(LPCWSTR name, WNDPROC procedure);

// A window the test made, destroyed when the test ends, however it ends.
struct OwnWindow {
    HWND window;
    explicit OwnWindow(HWND made) : window(made) {}
    OwnWindow(const OwnWindow &) = delete;
    OwnWindow &operator=(const OwnWindow &) = delete;
    ~OwnWindow();
};

// The mouse as the test found it: when the test ends, however it ends, a
// left button that SendMouseButton left down is released and the cursor
// goes back where it was, not where later tests put windows.
struct MouseKept {
    POINT home = {};
    MouseKept();
    MouseKept(const MouseKept &) = delete;
    MouseKept &operator=(const MouseKept &) = delete;
    ~MouseKept();
};
