// cmdline.cpp: splitting a command line into arguments.
//
// Pure functions over strings: no allocation and no platform calls, so the
// unit tests and the fuzzer drive them directly.
//
// The rules are the Windows convention for program arguments:
// - the program name runs to the first blank outside quotes; its quotes
//   toggle quoting and are dropped, its backslashes are ordinary;
// - later arguments are separated by runs of blanks (space and tab) outside
//   quotes; 2n backslashes before a quote give n backslashes and the quote
//   toggles quoting, 2n+1 give n backslashes and a literal quote, other
//   backslashes are literal; inside quotes a doubled quote is one literal
//   quote and quoting goes on.
#include "startup.h"

static BOOL IsBlank(WCHAR ch)
{
    return ch == L' ' || ch == L'\t';
}

// Writes one code unit when there is somewhere to write it, and counts it.
static void PutChar(LPWSTR text, SIZE_T *used, WCHAR ch)
{
    if (text)
        text[*used] = ch;
    ++*used;
}

int SplitCommandLine(LPCWSTR commandLine, LPCWSTR modulePath,
                     LPWSTR *argv, LPWSTR text, SIZE_T *textChars)
{
    LPCWSTR p = (commandLine && *commandLine) ? commandLine : modulePath;
    SIZE_T used = 0;
    int argc = 0;
    BOOL quoted = FALSE;

    if (!p)
        p = L"";

    // The program name: quotes toggle, nothing else is special.
    if (argv)
        argv[argc] = text + used;
    ++argc;
    for (; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else
            PutChar(text, &used, *p);
    }
    PutChar(text, &used, L'\0');

    for (;;) {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;

        if (argv)
            argv[argc] = text + used;
        ++argc;
        quoted = FALSE;
        while (*p && (quoted || !IsBlank(*p))) {
            SIZE_T backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p != L'"') {
                for (; backslashes; --backslashes)
                    PutChar(text, &used, L'\\');
                if (*p && (quoted || !IsBlank(*p)))
                    PutChar(text, &used, *p++);
                continue;
            }
            for (SIZE_T i = 0; i < backslashes / 2; ++i)
                PutChar(text, &used, L'\\');
            if (backslashes % 2) {
                PutChar(text, &used, L'"');
                ++p;
            } else if (quoted && p[1] == L'"') {
                PutChar(text, &used, L'"');
                p += 2;
            } else {
                quoted = !quoted;
                ++p;
            }
        }
        PutChar(text, &used, L'\0');
    }

    if (argv)
        argv[argc] = NULL;
    if (textChars)
        *textChars = used;
    return argc;
}

LPWSTR SkipProgramName(LPWSTR commandLine)
{
    LPWSTR p = commandLine;
    BOOL quoted = FALSE;

    for (; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"')
            quoted = !quoted;
    }
    while (IsBlank(*p))
        ++p;
    return p;
}
