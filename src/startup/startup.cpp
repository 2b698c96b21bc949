// startup.cpp: the argument vector and the show value that the start-up
// hands to wWinMain.
#include "startup.h"

int g_argc;
LPWSTR *g_argv;

BOOL BuildArgumentVector(HANDLE heap, LPCWSTR commandLine, LPCWSTR modulePath)
{
    SIZE_T textChars;
    int argc = SplitCommandLine(commandLine, modulePath, NULL, NULL, &textChars);

    // Pointers first, then the strings, so the pointers stay aligned.
    SIZE_T pointerBytes = (SIZE_T)(argc + 1) * sizeof(LPWSTR);
    BYTE *block = (BYTE *)HeapAlloc(heap, 0, pointerBytes + textChars * sizeof(WCHAR));
    if (!block)
        return FALSE;

    LPWSTR *argv = (LPWSTR *)block;
    SplitCommandLine(commandLine, modulePath, argv, (LPWSTR)(block + pointerBytes), NULL);
    g_argc = argc;
    g_argv = argv;
    return TRUE;
}

int GetStartupShowCommand(void)
{
    STARTUPINFOW startupInfo;

    startupInfo.cb = sizeof startupInfo;
    GetStartupInfoW(&startupInfo);
    if (startupInfo.dwFlags & STARTF_USESHOWWINDOW)
        return startupInfo.wShowWindow;
    return SW_SHOWDEFAULT;
}
