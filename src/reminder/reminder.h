// reminder.h: the reminder core. Turns the command line into the reminder
// settings and runs the show, wait, repeat loop on its own thread.
#pragma once

#include <windows.h>

// Milliseconds in one unit of the count.
#define MS_PER_HOUR   3600000u
#define MS_PER_MINUTE 60000u
#define MS_PER_SECOND 1000u

// After a box that could not be shown, the loop waits at least this long,
// so that a zero interval cannot turn failures into a busy loop.
#define MIN_WAIT_AFTER_FAILED_BOX 1000u

// The reminder settings. Set by ParseReminderArguments on the main thread
// before the reminder thread starts; read-only afterwards, so unlocked.
extern DWORD g_intervalMs;       // wait after each OK
extern LPCWSTR g_messageText;    // the box's text, inside g_argv

// Converts a decimal count: leading white space, an optional sign, then
// digits (ASCII or the other decimal digit blocks) up to the first code
// unit that is not one. No digits give 0; out of range saturates to the
// nearest signed 32-bit limit.
int ConvertCount(LPCWSTR text);

// Sets g_messageText from g_argv[3] and g_intervalMs from g_argv[1] and the
// unit in g_argv[2] (h, m or s by the first code unit, either case).
// Returns FALSE for any other unit, and for a count whose interval is
// negative or does not fit 32 bits; g_intervalMs is then unchanged.
// The caller has checked that g_argc is 4.
BOOL ParseReminderArguments(void);

// How long to wait after a box that returned answer.
DWORD ChooseReminderWait(int answer, DWORD intervalMs);

// Shows the box, waits the interval after each OK, and ends the process
// with exit code 0 on Cancel. Never returns.
DWORD WINAPI ReminderThreadProc(LPVOID parameter);
