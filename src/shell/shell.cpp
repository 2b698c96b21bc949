// shell.cpp: the entry point, the hidden host window and the message loop.
//
// The window is never shown. It gives the process a top-level window that
// other programs can find, close or send the Exit command, which ends the
// program; the reminder itself runs on its own thread.
#include "shell.h"
#include "../reminder/reminder.h"
#include "../startup/startup.h"
#include "../../res/resource.h"

// Not in the headers: what the taskbar sends a window to pop up its
// system menu at a point.
#define WM_POPUPSYSTEMMENU 0x0313

WCHAR g_windowTitle[MAX_RESOURCE_STRING];
WCHAR g_windowClass[MAX_RESOURCE_STRING];

void RegisterHostWindowClass(HINSTANCE hInstance)
{
    WNDCLASSEXW windowClass;

    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEW(IDR_HOST_MENU);
    windowClass.lpszClassName = g_windowClass;
    windowClass.hIconSm = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_APP_ICON_SMALL));
    RegisterClassExW(&windowClass);
}

BOOL CreateHostWindow(HINSTANCE hInstance)
{
    HWND hwnd = CreateWindowExW(0, g_windowClass, g_windowTitle, WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                NULL, NULL, hInstance, NULL);
    if (!hwnd)
        return FALSE;

    ShowWindow(hwnd, SW_HIDE);
    UpdateWindow(hwnd);

    // Without its thread the program could never show a box; a hidden
    // process that does nothing must not linger.
    if (!CreateThread(NULL, 0, ReminderThreadProc, NULL, 0, NULL)) {
        DestroyWindow(hwnd);
        return FALSE;
    }
    return TRUE;
}

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDM_FILE_EXIT) {
            DestroyWindow(hwnd);
            return 0;
        }
        break;
    case WM_SYSCOMMAND:
        // The window is never shown, so moving, sizing, scrolling, its menus
        // and context help have no use; and their default handling runs a
        // modal loop that keeps the quit message from this thread's own
        // loop.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
        case SC_SIZE:
        case SC_MOUSEMENU:
        case SC_KEYMENU:
        case SC_HSCROLL:
        case SC_VSCROLL:
        case SC_CONTEXTHELP:
            return 0;
        }
        break;
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
        // Nor can its frame be clicked: the default handling of a press
        // there tracks the mouse in a loop of its own until it is released.
        return 0;
    case WM_NCLBUTTONUP:
        // With no such loop the release reaches the window itself. On the
        // close button of a window that was shown after all, it closes, as
        // that button does anywhere.
        if (wParam == HTCLOSE)
            return DefWindowProcW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        break;
    case WM_CONTEXTMENU:
        // The window has no context menu; the default handling would pop up
        // its system menu for a point on the caption, in a loop of its own.
    case WM_POPUPSYSTEMMENU:
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(hwnd, &paint);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow)
{
    MSG msg;

    // Arguments come from g_argv; the window is always hidden.
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nCmdShow;

    if (g_argc != 4 || !ParseReminderArguments())
        return EXIT_CODE_REFUSED;

    LoadStringW(hInstance, IDS_WINDOW_TITLE, g_windowTitle, MAX_RESOURCE_STRING);
    LoadStringW(hInstance, IDS_WINDOW_CLASS, g_windowClass, MAX_RESOURCE_STRING);
    RegisterHostWindowClass(hInstance);
    if (!CreateHostWindow(hInstance))
        return EXIT_CODE_REFUSED;

    // GetMessageW returns -1 on error; only 0, WM_QUIT, ends the loop.
    while (GetMessageW(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return (int)msg.wParam;
}
