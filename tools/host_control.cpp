// host_control.cpp: drives a running Kestrelvane from outside, for the run
// command on a virtual display.
//
//   host-control wait-box SECONDS   waits for its message box; prints the
//                                   box's screen rectangle as WxH+X+Y
//   host-control exit               sends the Exit command to its window
//
// Exit code 0 on success, 1 when there was no box or window.
#include <windows.h>

#include <cstdio>
#include <cwchar>

static const UINT IDM_FILE_EXIT = 105;

static HWND FindBox(void)
{
    HWND hwnd = NULL;
    while ((hwnd = FindWindowExW(NULL, hwnd, L"#32770", L"Kestrelvane")) != NULL) {
        if (IsWindowVisible(hwnd))
            return hwnd;
    }
    return NULL;
}

static int WaitForBox(DWORD limitMs)
{
    DWORD start = GetTickCount();
    do {
        HWND box = FindBox();
        if (box) {
            RECT rect;
            GetWindowRect(box, &rect);
            // Let it finish painting before anyone takes a picture.
            Sleep(300);
            std::printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left, rect.top);
            return 0;
        }
        Sleep(20);
    } while (GetTickCount() - start < limitMs);
    std::fprintf(stderr, "host-control: no Kestrelvane box within %lu ms\n", (unsigned long)limitMs);
    return 1;
}

static int SendExit(void)
{
    HWND hwnd = FindWindowW(L"KESTRELVANE", NULL);
    if (!hwnd) {
        std::fprintf(stderr, "host-control: no Kestrelvane window\n");
        return 1;
    }
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, 0), 0);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"wait-box") == 0)
        return WaitForBox((DWORD)_wtoi(argv[2]) * 1000);
    if (argc == 2 && std::wcscmp(argv[1], L"exit") == 0)
        return SendExit();
    std::fprintf(stderr, "usage: host-control wait-box SECONDS | host-control exit\n");
    return 2;
}
