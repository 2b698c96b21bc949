// shell.h: the Windows application shell: the entry point, the hidden host
// window with its class and window procedure, and the message loop.
#pragma once

#include <windows.h>

// Size of the buffers for resource strings, terminating NUL included.
#define MAX_RESOURCE_STRING 100

// Exit code for a command line the program refuses, or a start that could
// not set up its window and reminder thread.
#define EXIT_CODE_REFUSED 1

extern WCHAR g_windowTitle[MAX_RESOURCE_STRING];   // from IDS_WINDOW_TITLE
extern WCHAR g_windowClass[MAX_RESOURCE_STRING];   // from IDS_WINDOW_CLASS

void RegisterHostWindowClass(HINSTANCE hInstance);

// Creates the hidden host window and starts the reminder thread. FALSE if
// either fails; a window whose thread could not start is destroyed again.
BOOL CreateHostWindow(HINSTANCE hInstance);

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
