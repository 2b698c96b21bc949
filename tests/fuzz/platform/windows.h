// windows.h for the native fuzzing build only: the few platform types and
// calls that the start-up's argument code and the count parser use. The
// heap is the fuzzer's own (HeapAlloc is defined in the harness), so that
// the address sanitizer sees the argument block exactly as allocated.
// Built with -fshort-wchar, so wchar_t is a UTF-16 code unit as on Windows.
#pragma once

#include <stddef.h>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef unsigned int UINT;
typedef wchar_t WCHAR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef size_t SIZE_T;

#define TRUE 1
#define FALSE 0
#define WINAPI
#define STARTF_USESHOWWINDOW 0x00000001
#define SW_SHOWDEFAULT 10
#define CT_CTYPE1 1
#define C1_SPACE 0x0008

static_assert(sizeof(wchar_t) == 2, "build with -fshort-wchar");

// The white space of Unicode from U+0100 up, in place of the platform's
// character types.
inline BOOL GetStringTypeW(DWORD infoType, LPCWSTR text, int count, WORD *types)
{
    if (infoType != CT_CTYPE1 || count != 1)
        return FALSE;
    WCHAR ch = text[0];
    bool space = ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 || ch == 0x2029 ||
                 ch == 0x202F || ch == 0x205F || ch == 0x3000;
    *types = space ? C1_SPACE : 0;
    return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);

struct STARTUPINFOW {
    DWORD cb;
    DWORD dwFlags;
    WORD wShowWindow;
};

// No caller asked for a show value.
inline void GetStartupInfoW(STARTUPINFOW *info)
{
    info->dwFlags = 0;
    info->wShowWindow = 0;
}
