// loop.cpp: the reminder thread: show, wait, repeat until Cancel.
#include "reminder.h"

DWORD ChooseReminderWait(int answer, DWORD intervalMs)
{
    if (answer == 0 && intervalMs < MIN_WAIT_AFTER_FAILED_BOX)
        return MIN_WAIT_AFTER_FAILED_BOX;
    return intervalMs;
}

// A thread routine is entered with only 4-byte stack alignment on i686.
__attribute__((force_align_arg_pointer))
DWORD WINAPI ReminderThreadProc(LPVOID parameter)
{
    (void)parameter;
    for (;;) {
        int answer = MessageBoxW(NULL, g_messageText, L"Kestrelvane", MB_OKCANCEL);
        if (answer == IDCANCEL)
            ExitProcess(0);
        SleepEx(ChooseReminderWait(answer, g_intervalMs), TRUE);
    }
}
