// startup.h: the process start-up that runs before wWinMain.
//
// The product links no C runtime, so this folder supplies what one would:
// the entry point, the argument vector built from the command line, and the
// memset/memcpy that the compiler may call on its own.
#pragma once

#include <windows.h>

// The argument count and vector, built once at start-up and never freed.
// g_argv[g_argc] is null; element 0 is the program.
extern int g_argc;
extern LPWSTR *g_argv;

// What the start-up reports when the argument vector cannot be allocated.
#define STARTUP_FAILURE_EXIT_CODE 255

// Splits a command line into arguments by the Windows convention. An empty
// command line is replaced by modulePath. With argv and text null it only
// measures; otherwise argv receives argc pointers into text, which must hold
// *textChars code units as measured. Returns the argument count.
int SplitCommandLine(LPCWSTR commandLine, LPCWSTR modulePath,
                     LPWSTR *argv, LPWSTR text, SIZE_T *textChars);

// Returns the part of the command line after the program name and the
// blanks that follow it: what wWinMain receives as lpCmdLine.
LPWSTR SkipProgramName(LPWSTR commandLine);

// Builds g_argc and g_argv in one block from heap. FALSE if the block
// cannot be had; g_argc and g_argv are then unchanged.
BOOL BuildArgumentVector(HANDLE heap, LPCWSTR commandLine, LPCWSTR modulePath);

// The show value wWinMain receives: the caller's wShowWindow when it set
// STARTF_USESHOWWINDOW, else SW_SHOWDEFAULT.
int GetStartupShowCommand(void);

// The executable's entry point: builds the arguments, calls wWinMain and
// ends the process with its result.
extern "C" void ProcessStartup(void);
