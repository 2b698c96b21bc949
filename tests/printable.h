// printable.h: wide strings in failure messages, shared by the test programs.
// Printable ASCII stays as it is; every other code unit shows as \uXXXX.
#pragma once

#include <cstdio>
#include <string>

inline std::string Printable(const std::wstring &text)
{
    std::string out;
    for (wchar_t ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += (char)ch;
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", (unsigned)ch);
            out += buffer;
        }
    }
    return out;
}
