// aim.h: points on the parts of another program's window, as a user's
// mouse would find them: read off the window and the system's metrics, and
// confirmed by the window's own hit test.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// How long a window has to answer a message sent to it.
const DWORD ANSWER_LIMIT_MS = 5000;

struct Part {
    const char *name;
    LRESULT hit;   // what the window's hit test must say of the point
    POINT screen;  // where, in screen coordinates
};

// "HTCAPTION" and the like, for failure messages.
std::string HitText(LRESULT hit);

// The window's own answer to WM_NCHITTEST at a screen point, or HTERROR.
LRESULT HitTest(HWND window, POINT screen);

// A point on each part of the window as it is now: the caption, its icon
// and buttons, the menu bar, the client area, each border and each
// corner. Empty, with the reason in *problem, when a part cannot be found.
std::vector<Part> AimAtParts(HWND window, std::string *problem);

// A point on the one part with this hit-test code, found the same way;
// false, with the reason in *problem, when it cannot be found.
bool AimAt(HWND window, LRESULT hit, Part *part, std::string *problem);

