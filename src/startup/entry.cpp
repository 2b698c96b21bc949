// entry.cpp: the executable's entry point, in place of a C runtime's.
#include "startup.h"

// Empty command lines are replaced by this path; MAX_PATH code units at
// most, and the last element stays zero so it is always terminated.
static WCHAR g_modulePath[MAX_PATH + 1];

// The caller of an entry point only promises 4-byte stack alignment on
// i686, so realign before anything that may assume more.
extern "C" __attribute__((force_align_arg_pointer)) void ProcessStartup(void)
{
    LPWSTR commandLine = GetCommandLineW();

    if (!*commandLine)
        GetModuleFileNameW(NULL, g_modulePath, MAX_PATH);
    if (!BuildArgumentVector(GetProcessHeap(), commandLine, g_modulePath)) {
        MessageBoxW(NULL, L"Not enough memory to start.", L"Kestrelvane",
                    MB_OK | MB_ICONERROR | MB_TASKMODAL);
        ExitProcess(STARTUP_FAILURE_EXIT_CODE);
    }
    ExitProcess((UINT)wWinMain(GetModuleHandleW(NULL), NULL,
                               SkipProgramName(commandLine), GetStartupShowCommand()));
}
