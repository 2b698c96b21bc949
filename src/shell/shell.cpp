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

// The system commands whose default handling runs a modal loop: moving,
// sizing, scrolling, the menus and context help. Bit n stands for the
// command SC_SIZE + 16 n, as the commands are spaced.
#define SC_BIT(command) (1u << ((command) - SC_SIZE) / 16)
#define LOOPING_COMMANDS                                                                                         \
    (SC_BIT(SC_MOVE) | SC_BIT(SC_SIZE) | SC_BIT(SC_MOUSEMENU) | SC_BIT(SC_KEYMENU) | SC_BIT(SC_HSCROLL) |   \
     SC_BIT(SC_VSCROLL) | SC_BIT(SC_CONTEXTHELP))

WCHAR g_windowTitle[MAX_RESOURCE_STRING];
WCHAR g_windowClass[MAX_RESOURCE_STRING];

// The window whose close button the left mouse button went down on, until
// the next mouse message on its frame, or null. With no mouse capture a
// release away from the window is never seen, so the system is asked to
// say when the mouse leaves the frame, and the mark goes then.
static HWND g_closeButtonPressed;
static TRACKMOUSEEVENT g_closeButtonLeave = {sizeof g_closeButtonLeave, TME_LEAVE | TME_NONCLIENT, NULL, 0};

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
    HWND pressed = g_closeButtonPressed;
    UINT command;

    // Every mouse message on the frame, and the mouse leaving it, ends a
    // press on the close button, but for the moves over the button and the
    // release there (below).
    if ((message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_NCMOUSELEAVE)
        g_closeButtonPressed = NULL;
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
        command = (((UINT)wParam & 0xFFF0) - SC_SIZE) / 16;
        if (command < 32 && (LOOPING_COMMANDS >> command & 1))
            return 0;
        break;
    case WM_NCMOUSEMOVE:
        if (wParam == HTCLOSE)
            g_closeButtonPressed = pressed;
        break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        // Nor can its frame be clicked: the default handling of a press
        // there tracks the mouse in a loop of its own until it is released.
        // Without that loop the release comes here, so a press on the close
        // button is kept in mind for it.
        if (wParam == HTCLOSE) {
            g_closeButtonLeave.hwndTrack = hwnd;
            TrackMouseEvent(&g_closeButtonLeave);
            g_closeButtonPressed = hwnd;
            return 0;
        }
        if (message == WM_NCLBUTTONDBLCLK)
            break;
        return 0;
    case WM_NCRBUTTONDOWN:
        return 0;
    case WM_NCLBUTTONUP:
        // A click on the close button, pressed and released there, closes a
        // window that was shown after all, as that button does anywhere.
        // Sent, not handed to the default handling, so that it comes through
        // this window's own WM_SYSCOMMAND case, as the system's would.
        if (wParam == HTCLOSE && pressed == hwnd)
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
        return 0;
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
