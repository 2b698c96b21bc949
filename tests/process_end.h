// process_end.h: how the programs that the tests start end, shared by the
// test programs and the runner that starts them.
//
// They run in a job that ends them when its handle closes, so that nothing
// outlives whoever started it, and in which a crash ends the process at
// once instead of waiting on a dialog. A process that crashes ends with
// the code of the exception that ended it, such as 0xC0000005: those are
// named, so that a crash reads as one.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// A job that ends everything in it when it is closed, and in which a crash
// ends the process at once. Null if the system refuses one.
inline HANDLE CreateEndingJob()
{
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        job = NULL;
    }
    return job;
}

// The name of an exception code that ends a crashed process, or null.
inline const char *ExceptionName(DWORD code)
{
    static const struct {
        DWORD code;
        const char *name;
    } NAMES[] = {
        {0xC0000005, "access violation"},
        {0xC0000006, "in-page error"},
        {0xC0000008, "invalid handle"},
        {0xC000001D, "illegal instruction"},
        {0xC0000025, "noncontinuable exception"},
        {0xC0000026, "invalid disposition"},
        {0xC000008C, "array bounds exceeded"},
        {0xC000008D, "floating-point denormal operand"},
        {0xC000008E, "floating-point division by zero"},
        {0xC0000090, "floating-point invalid operation"},
        {0xC0000094, "integer division by zero"},
        {0xC0000095, "integer overflow"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
        {0xC0000374, "heap corruption"},
        {0xC0000409, "stack buffer overrun"},
        {0xC0000420, "assertion failure"},
        {0x80000002, "datatype misalignment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
    };
    for (const auto &entry : NAMES) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

// "0", "still running", or "0xC0000005: the program crashed (access
// violation)". Any code with the error severity is taken for a crash.
inline std::string DescribeExitCode(DWORD code)
{
    if (code == STILL_ACTIVE)
        return "still running";
    const char *name = ExceptionName(code);
    if (!name && (code & 0xF0000000u) != 0xC0000000u)
        return std::to_string(code);
    char text[96];
    std::snprintf(text, sizeof text, "0x%08lX: the program crashed (%s)", (unsigned long)code,
                  name ? name : "unhandled exception");
    return text;
}
