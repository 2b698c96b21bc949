// bare.cpp: the benchmark's floor. A runtime-free program linked exactly
// like the product that does nothing but show the box and wait after OK:
// no resources, no window, no thread, no argument vector.
//     bench-bare SECONDS
#include <windows.h>

// Skips the program name and the blanks after it, then reads digits.
static DWORD ReadSeconds(LPCWSTR p)
{
    BOOL quoted = FALSE;
    DWORD seconds = 0;

    for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
        if (*p == L'"')
            quoted = !quoted;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        seconds = seconds * 10 + (DWORD)(*p - L'0');
    return seconds;
}

extern "C" __attribute__((force_align_arg_pointer)) void ProcessStartup(void)
{
    DWORD intervalMs = ReadSeconds(GetCommandLineW()) * 1000;

    while (MessageBoxW(NULL, L"Time for a break", L"Kestrelvane", MB_OKCANCEL) != IDCANCEL)
        SleepEx(intervalMs, TRUE);
    ExitProcess(0);
}
