// fuzz_cmdline.cpp: libFuzzer target over the code that reads outside
// input: the command-line splitter, the argument block the start-up builds
// with it, and the count and unit parser.
//
// The input is UTF-16: code units up to the first NUL are the command
// line, the rest (at most 260 units) the module path that stands in for an
// empty line. Beyond "no crash" it checks what must always hold:
// - measuring and filling agree, argv[argc] is null, every element is
//   NUL-terminated inside the text block, and the elements together hold
//   no more code units than the line they came from;
// - the start-up's one-block argument vector, allocated from a heap that
//   is malloc underneath, holds the same elements in a block of exactly
//   the size they need; a heap that fails leaves the vector alone;
// - the elements after the first, quoted by the standard rule and split
//   again, come back unchanged;
// - every element converts to the count that a reference conversion of
//   its own gives, and with four elements the parser accepts exactly the
//   intervals that fit and leaves the interval alone when it refuses.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "reminder/reminder.h"
#include "startup/startup.h"

// char16_t strings: the library's wchar_t code is built for 4-byte wchar_t.
typedef std::u16string WString;

static LPCWSTR W(const WString &s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
static const char16_t *U(LPCWSTR s) { return reinterpret_cast<const char16_t *>(s); }

// UBSan prints no stack unless asked; every run of the fuzzer, a replay
// included, asks (UBSAN_OPTIONS still overrides).
extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}

static void Check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

// Splits into exactly-sized heap blocks, so that any write past the
// measured size is caught by the address sanitizer.
static std::vector<WString> SplitChecked(const WString &line, const WString &module)
{
    SIZE_T textChars = 0;
    int argc = SplitCommandLine(W(line), W(module), NULL, NULL, &textChars);
    Check(argc >= 1, "at least the program element");
    LPWSTR *argv = (LPWSTR *)malloc((argc + 1) * sizeof(LPWSTR));
    LPWSTR text = (LPWSTR)malloc(textChars * sizeof(WCHAR));
    SIZE_T filled = 0;
    Check(SplitCommandLine(W(line), W(module), argv, text, &filled) == argc, "same count twice");
    Check(filled == textChars, "same size twice");
    Check(argv[argc] == NULL, "argv[argc] is null");

    const WString &source = line.empty() ? module : line;
    size_t total = 0;
    std::vector<WString> args;
    for (int i = 0; i < argc; ++i) {
        Check(argv[i] >= text && argv[i] < text + textChars, "element inside the block");
        size_t room = text + textChars - argv[i];
        size_t n = 0;
        while (n < room && argv[i][n])
            ++n;
        Check(n < room, "element terminated inside the block");
        total += n;
        args.push_back(WString(U(argv[i]), n));
    }
    Check(total <= source.size(), "no more code units than the line");
    free(argv);
    free(text);
    return args;
}

// The start-up's heap: malloc, so that any write past the block that
// BuildArgumentVector asked for is caught by the address sanitizer.
static bool g_heapFails;
static void *g_lastBlock;
static size_t g_lastBlockBytes;

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T bytes)
{
    if (g_heapFails)
        return NULL;
    g_lastBlock = malloc(bytes);
    g_lastBlockBytes = bytes;
    return g_lastBlock;
}

static void CheckArgumentBlock(const WString &line, const WString &module, const std::vector<WString> &args)
{
    LPWSTR *const unchanged = reinterpret_cast<LPWSTR *>(&g_lastBlockBytes);
    g_argc = -1;
    g_argv = unchanged;
    g_heapFails = true;
    Check(!BuildArgumentVector(NULL, W(line), W(module)), "a failed allocation is reported");
    Check(g_argc == -1 && g_argv == unchanged, "a failed allocation leaves the vector alone");

    g_heapFails = false;
    Check(BuildArgumentVector(NULL, W(line), W(module)), "the block is built");
    size_t needed = (args.size() + 1) * sizeof(LPWSTR);
    for (const WString &arg : args)
        needed += (arg.size() + 1) * sizeof(WCHAR);
    Check(g_lastBlockBytes == needed, "the block is exactly as large as its contents");
    Check(g_argc == (int)args.size() && (void *)g_argv == g_lastBlock, "the vector is the block");
    for (int i = 0; i < g_argc; ++i)
        Check(WString(U(g_argv[i])) == args[i], "the block holds the split elements");
    Check(g_argv[g_argc] == NULL, "the block's argv[argc] is null");
    free(g_lastBlock);
    g_argc = 0;
    g_argv = NULL;
}

// The count as written down, without the product's code: skip white space,
// take one sign, accumulate the digits wide (stopping once no 32-bit
// magnitude can come back), then clamp to the signed 32-bit range.
static int ReferenceCount(const WString &text)
{
    static const char16_t zeros[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
                                     0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char16_t ch = text[i];
        WORD type = 0;
        bool space = ch < 0x100 ? (ch >= 9 && ch <= 13) || ch == 0x20 || ch == 0xA0
                                : ch != 0xFFFF && GetStringTypeW(CT_CTYPE1, W(text.substr(i, 1)), 1, &type) &&
                                      (type & C1_SPACE);
        if (!space)
            break;
    }
    bool negative = i < text.size() && text[i] == u'-';
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        int digit = -1;
        for (char16_t zero : zeros)
            if (text[i] >= zero && text[i] <= zero + 9)
                digit = text[i] - zero;
        if (digit < 0)
            break;
        if (magnitude <= 0xFFFFFFFFLL)
            magnitude = magnitude * 10 + digit;
    }
    long long value = negative ? -magnitude : magnitude;
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int)value;
}

static WString Quote(const WString &arg)
{
    static const char16_t special[] = u" \t\n\v\"";
    if (!arg.empty() && arg.find_first_of(special) == WString::npos)
        return arg;
    WString out(1, '"');
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, '\\');
            break;
        }
        out.append(arg[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += arg[i];
    }
    return out + u'"';
}

static void CheckParser(std::vector<WString> &args)
{
    LPWSTR argv[5];
    for (int i = 0; i < 4; ++i)
        argv[i] = reinterpret_cast<LPWSTR>(&args[i][0]);
    argv[4] = NULL;
    g_argc = 4;
    g_argv = argv;
    g_intervalMs = 12345;
    g_messageText = NULL;
    int count = ReferenceCount(args[1]);
    BOOL accepted = ParseReminderArguments();
    Check(g_messageText == argv[3], "text points at the third argument");

    uint64_t factor = 0;
    switch (argv[2][0]) {
    case 'h': case 'H': factor = 3600000; break;
    case 'm': case 'M': factor = 60000; break;
    case 's': case 'S': factor = 1000; break;
    }
    bool fits = factor && count >= 0 && (uint64_t)count * factor <= 0xFFFFFFFFu;
    Check(accepted == fits, "accepted exactly when the interval fits");
    if (accepted) {
        Check(g_intervalMs == (uint64_t)count * factor, "interval is count times factor");
        Check(g_intervalMs != 0xFFFFFFFFu, "interval is never INFINITE");
    } else {
        Check(g_intervalMs == 12345, "a refusal leaves the interval alone");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WString units(size / 2, 0);
    memcpy(&units[0], data, units.size() * sizeof(WCHAR));
    size_t nul = units.find(u'\0');
    WString line = units.substr(0, nul);
    WString module = nul == WString::npos ? WString() : units.substr(nul + 1, 260);
    module = module.substr(0, module.find(u'\0'));

    std::vector<WString> args = SplitChecked(line, module);
    CheckArgumentBlock(line, module, args);

    WString rest = line;
    LPWSTR start = reinterpret_cast<LPWSTR>(&rest[0]);
    LPWSTR after = SkipProgramName(start);
    Check(after >= start && after <= start + line.size(), "rest of the line inside the line");

    WString quoted = u"p";
    for (size_t i = 1; i < args.size(); ++i)
        quoted += u' ' + Quote(args[i]);
    std::vector<WString> again = SplitChecked(quoted, WString());
    args[0] = u"p";
    Check(again == args, "quoted arguments split back unchanged");

    if (args.size() == 4)
        CheckParser(args);
    for (const WString &arg : args)
        Check(ConvertCount(W(arg)) == ReferenceCount(arg), "the count agrees with the reference");
    return 0;
}
