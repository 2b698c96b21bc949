// settings.cpp: the reminder settings and the parser that sets them.
#include "reminder.h"
#include "../startup/startup.h"

DWORD g_intervalMs = 1000;
LPCWSTR g_messageText;

// First code points of the blocks of decimal digits zero to nine that the
// count accepts: ASCII, then the other scripts'.
static const WCHAR DIGIT_BLOCKS[] = {
    0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
    0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10,
};

// Value of a decimal digit, or -1 for anything else.
static int GetDigitValue(WCHAR ch)
{
    for (SIZE_T i = 0; i < sizeof DIGIT_BLOCKS / sizeof DIGIT_BLOCKS[0]; ++i) {
        if (ch >= DIGIT_BLOCKS[i] && ch <= DIGIT_BLOCKS[i] + 9)
            return ch - DIGIT_BLOCKS[i];
    }
    return -1;
}

// Below U+0100 a fixed set; above it the platform's character types decide.
static BOOL IsCountSpace(WCHAR ch)
{
    WORD type;

    if (ch < 0x100)
        return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0xA0;
    if (ch == 0xFFFF || !GetStringTypeW(CT_CTYPE1, &ch, 1, &type))
        return FALSE;
    return (type & C1_SPACE) != 0;
}

int ConvertCount(LPCWSTR text)
{
    // One past the largest magnitude either sign can take: once reached,
    // the result is saturated and further digits cannot change it.
    const DWORD SATURATED = 0x80000001u;
    LPCWSTR p = text;
    BOOL negative = FALSE;
    DWORD magnitude = 0;
    int digit;

    while (IsCountSpace(*p))
        ++p;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    for (; (digit = GetDigitValue(*p)) >= 0; ++p) {
        if (magnitude > (SATURATED - (DWORD)digit) / 10)
            magnitude = SATURATED;
        else
            magnitude = magnitude * 10 + (DWORD)digit;
    }

    if (negative)
        return magnitude >= 0x80000000u ? -0x7FFFFFFF - 1 : -(int)magnitude;
    return magnitude > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)magnitude;
}

BOOL ParseReminderArguments(void)
{
    int count = ConvertCount(g_argv[1]);
    DWORD factor;

    g_messageText = g_argv[3];
    switch (g_argv[2][0]) {
    case L'H': case L'h': factor = MS_PER_HOUR;   break;
    case L'M': case L'm': factor = MS_PER_MINUTE; break;
    case L'S': case L's': factor = MS_PER_SECOND; break;
    default: return FALSE;
    }

    // A negative count or an interval beyond 32 bits cannot be waited
    // for as asked; refuse it rather than wait some wrapped-around time.
    if (count < 0 || (DWORD)count > 0xFFFFFFFFu / factor)
        return FALSE;
    g_intervalMs = (DWORD)count * factor;
    return TRUE;
}
