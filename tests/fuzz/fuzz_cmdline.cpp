// fuzz_cmdline.cpp: libFuzzer target over the code that reads outside
// input: the command-line splitter and the count and unit parser.
//
// The input is UTF-16: code units up to the first NUL are the command
// line, the rest (at most 260 units) the module path that stands in for an
// empty line. Beyond "no crash" it checks what must always hold:
// - measuring and filling agree, argv[argc] is null, every element is
//   NUL-terminated inside the text block, and the elements together hold
//   no more code units than the line they came from;
// - the elements after the first, quoted by the standard rule and split
//   again, come back unchanged;
// - with four elements, the parser accepts exactly the intervals that fit
//   and leaves the interval alone when it refuses.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "reminder/reminder.h"
#include "startup/startup.h"

int g_argc;
LPWSTR *g_argv;

// char16_t strings: the library's wchar_t code is built for 4-byte wchar_t.
typedef std::u16string WString;

static LPCWSTR W(const WString &s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
static const char16_t *U(LPCWSTR s) { return reinterpret_cast<const char16_t *>(s); }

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
    int count = ConvertCount(argv[1]);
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
        ConvertCount(W(arg));
    return 0;
}
