// Splitting the command line into the argument vector, and the vector's
// allocation at start-up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "../printable.h"

namespace {

// Checks how a command line becomes an argument vector, the text left after the program name, and
// the allocation of the vector. Split runs SplitCommandLine twice, first with null buffers to
// measure and then into buffers of just that size, and both the table test and the random test
// compare what it returns. Quote is the inverse of the splitter, so random arguments can be
// quoted, joined and split back. BuildArgumentVector writes the globals g_argc and g_argv, so its
// tests use a fixture that saves and restores them.
typedef std::vector<std::wstring> Args;

// The module path counts only when the command line is empty, so callers with a program name in
// the line can leave the default.
Args Split(const std::wstring &commandLine, const std::wstring &modulePath = L"C:\\k.exe")
{
    SIZE_T textChars = 0;
    int argc = SplitCommandLine(commandLine.c_str(), modulePath.c_str(), NULL, NULL, &textChars);
    // One element more than the count, for the closing null. Filling with 1 instead of null means
    // the check of argv[argc] passes only if the call wrote that null itself.
    std::vector<LPWSTR> argv(argc + 1, reinterpret_cast<LPWSTR>(1));
    // The measured size includes each argument's terminating null, so the buffer has no spare
    // room. The # filling makes an unwritten character show up in the result.
    std::wstring text(textChars, L'#');
    SIZE_T filled = 0;
    int again = SplitCommandLine(commandLine.c_str(), modulePath.c_str(), argv.data(), &text[0], &filled);
    EXPECT_EQ(argc, again) << "measuring and filling disagree on the count";
    EXPECT_EQ(filled, textChars) << "measuring and filling disagree on the size";
    EXPECT_EQ(argv[argc], nullptr);
    Args args;
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    return args;
}

std::string Show(const Args &args)
{
    std::string out;
    for (const std::wstring &arg : args)
        out += " [" + Printable(arg) + "]";
    return out;
}

struct SplitCase {
    const wchar_t *commandLine;
    const wchar_t *modulePath;
    Args expected;
};

TEST(SplitCommandLine, FollowsTheWindowsConvention)
{
    // Worked example for doubled quotes: in four quotes in a row, the first opens a quoted
    // stretch, the next two give one literal quote, and the last closes the stretch, leaving a
    // single quote character. With three quotes before a b, the stretch is still open after the
    // literal quote, so the blank stays in the argument.
    const SplitCase cases[] = {
        {L"k 20 m Break", L"", {L"k", L"20", L"m", L"Break"}},
        {L"k\t1\t\ts\tx", L"", {L"k", L"1", L"s", L"x"}},
        {L"k a  \t ", L"", {L"k", L"a"}},
        {L"k", L"", {L"k"}},
        // Program name: quotes toggle, backslashes are ordinary, a leading
        // blank makes it empty, an unclosed quote takes the rest.
        {L" 5 s text", L"", {L"", L"5", L"s", L"text"}},
        {L"\t5", L"", {L"", L"5"}},
        {L"\"C:\\Program Files\\k.exe\" 1 s", L"", {L"C:\\Program Files\\k.exe", L"1", L"s"}},
        {L"C:\\dir\\\"k.exe\" a", L"", {L"C:\\dir\\k.exe", L"a"}},
        {L"C:\\a\\\"b c\"d e", L"", {L"C:\\a\\b cd", L"e"}},
        {L"\"unclosed 1 s x", L"", {L"unclosed 1 s x"}},
        {L"k\\\\ a", L"", {L"k\\\\", L"a"}},
        // Backslashes before a quote: 2n give n and toggle, 2n+1 give n and a quote.
        {L"k a\\\\\"b c\"", L"", {L"k", L"a\\b c"}},
        {L"k a\\\"b", L"", {L"k", L"a\"b"}},
        {L"k a\\\\\\\"b", L"", {L"k", L"a\\\"b"}},
        {L"k a\\\\\\\\\"b\"", L"", {L"k", L"a\\\\b"}},
        {L"k \"abc\\\" d e", L"", {L"k", L"abc\" d e"}},
        {L"k \"C:\\dir\\\\\" d", L"", {L"k", L"C:\\dir\\", L"d"}},
        {L"k \\\\server\\share a\\b\\", L"", {L"k", L"\\\\server\\share", L"a\\b\\"}},
        // Doubled quotes: literal inside a quoted stretch, empty outside.
        {L"k \"a\"\"b\"", L"", {L"k", L"a\"b"}},
        {L"k \"\"\"\"", L"", {L"k", L"\""}},
        {L"k \"\"\"a b\"", L"", {L"k", L"\"a b"}},
        {L"k a\"\"b", L"", {L"k", L"ab"}},
        {L"k \"\" x", L"", {L"k", L"", L"x"}},
        {L"k \"\"", L"", {L"k", L""}},
        // Quoting starts and ends anywhere inside an argument.
        {L"k \"a b\"c a\"b c\"d", L"", {L"k", L"a bc", L"ab cd"}},
        {L"k \"unclosed x y", L"", {L"k", L"unclosed x y"}},
        // Only space and tab separate.
        {L"k a\u00A0b a\u3000b a\nb a\rb a\vb", L"", {L"k", L"a\u00A0b", L"a\u3000b", L"a\nb", L"a\rb", L"a\vb"}},
        // An empty command line is the module path, split without quotes.
        {L"", L"C:\\k.exe", {L"C:\\k.exe"}},
        {L"", L"C:\\Program Files\\My Tools\\k.exe", {L"C:\\Program", L"Files\\My", L"Tools\\k.exe"}},
        {L"", L"", {L""}},
        {L"x", L"C:\\Program Files\\k.exe", {L"x"}},
    };
    for (const SplitCase &c : cases) {
        Args got = Split(c.commandLine, c.modulePath);
        // The line is wrapped in a one-element Args so that Show can print it through Printable
        // like the arguments.
        EXPECT_EQ(got, c.expected) << "command line [" << Show({c.commandLine}) << "] gave" << Show(got)
                                   << ", expected" << Show(c.expected);
    }
}

TEST(SplitCommandLine, NullCommandLineUsesModulePath)
{
    SIZE_T textChars = 0;
    EXPECT_EQ(SplitCommandLine(NULL, L"C:\\k.exe", NULL, NULL, &textChars), 1);
    // Eight characters of C:\k.exe and the terminating null.
    EXPECT_EQ(textChars, 9u);
}

// The standard rule for quoting one argument so that it splits back
// unchanged: quote when empty or holding a blank or quote, double the
// backslashes before a quote or the closing quote, escape the quote.
std::wstring Quote(const std::wstring &arg)
{
    // An argument without blanks or quotes goes out bare, even with backslashes at its end,
    // because backslashes are literal unless a quote follows them.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // The loop has no condition because the end can only be judged after a run of backslashes has
    // been counted; the break below leaves it.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // One backslash before a quote becomes three: two stand for the backslash and the third
        // escapes the quote. Before other characters the run is copied as it is.
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out += arg[i];
    }
    return out + L"\"";
}

TEST(SplitCommandLine, QuotedArgumentsSplitBackUnchanged)
{
    // Mixes the characters the splitter treats specially with ones it must pass through: blanks
    // that do not separate, and surrogates that may stand unpaired.
    const wchar_t alphabet[] = {L' ', L'\t', L'"', L'\\', L'a', L'Z', L'5', L'\n',
                                0x00A0, 0x3000, 0x00E9, 0xD800, 0xDC00, 0xFFFF};
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(20261213);
    for (int round = 0; round < 3000; ++round) {
        // The program name is plain text because it is split by other rules, under which the
        // backslash escapes of Quote do not work.
        Args args = {L"prog"};
        std::wstring commandLine = L"prog";
        int count = random() % 6;
        for (int i = 0; i < count; ++i) {
            std::wstring arg;
            // Lengths run from 0 to 8, so empty arguments occur too; Quote writes them as a pair
            // of quotes.
            int length = random() % 9;
            for (int j = 0; j < length; ++j)
                arg += alphabet[random() % (sizeof alphabet / sizeof alphabet[0])];
            args.push_back(arg);
            commandLine += (random() % 2 ? L" " : L" \t ") + Quote(arg);
        }
        Args got = Split(commandLine);
        ASSERT_EQ(got, args) << "command line [" << Show({commandLine}) << "] gave" << Show(got);
    }
}

struct SkipCase {
    const wchar_t *commandLine;
    const wchar_t *rest;
};

TEST(SkipProgramName, LeavesWhatFollowsTheProgramAndItsBlanks)
{
    // A leading blank means an empty program name, so in the third case the 5 is already part of
    // the rest.
    const SkipCase cases[] = {
        {L"k 20 m Break", L"20 m Break"},
        {L"\"C:\\My Tools\\k.exe\" \t 1 s \"x y\"", L"1 s \"x y\""},
        {L" 5 s x", L"5 s x"},
        {L"k", L""},
        {L"", L""},
        {L"\"unclosed 1 s", L""},
        {L"k   ", L""},
    };
    for (const SkipCase &c : cases) {
        // For the empty case &line[0] points at the string's terminating null, which is a valid
        // empty line.
        std::wstring line = c.commandLine;
        EXPECT_EQ(std::wstring(SkipProgramName(&line[0])), c.rest) << "command line" << Show({c.commandLine});
    }
}

// The tests destroy the heap that g_argv may point into, so the old values must come back before
// other code reads the globals. TearDown also runs when an ASSERT ends a test early.
class ArgumentVector : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedArgc = g_argc;
        savedArgv = g_argv;
    }
    void TearDown() override
    {
        g_argc = savedArgc;
        g_argv = savedArgv;
    }
    int savedArgc;
    LPWSTR *savedArgv;
};

TEST_F(ArgumentVector, LivesInOneHeapBlock)
{
    HANDLE heap = HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    ASSERT_TRUE(BuildArgumentVector(heap, L"\"C:\\k.exe\" 20 m \"Time for a break\"", L""));
    ASSERT_EQ(g_argc, 4);
    EXPECT_STREQ(g_argv[0], L"C:\\k.exe");
    EXPECT_STREQ(g_argv[1], L"20");
    EXPECT_STREQ(g_argv[2], L"m");
    EXPECT_STREQ(g_argv[3], L"Time for a break");
    EXPECT_EQ(g_argv[4], nullptr);
    SIZE_T size = HeapSize(heap, 0, g_argv);
    EXPECT_NE(size, (SIZE_T)-1) << "g_argv is not the start of a block of the given heap";
    // The last argument has 16 characters, and its terminating null makes 17. The end of the block
    // must lie at or beyond that point.
    EXPECT_GE((BYTE *)g_argv + size, (BYTE *)(g_argv[3] + 17)) << "the strings are outside the block";
    HeapDestroy(heap);
}

TEST_F(ArgumentVector, FailureLeavesTheVectorAlone)
{
    // A heap that cannot grow past 64 KiB cannot hold a 40,000-character line.
    HANDLE heap = HeapCreate(0, 0x1000, 0x10000);
    ASSERT_NE(heap, nullptr);
    // At two bytes a character this text needs over 80,000 bytes, while the heap may grow to
    // 65,536.
    std::wstring longLine = L"k " + std::wstring(40000, L'x');
    // A marker that no split of this two-argument line could produce, so a write to the count
    // would show.
    g_argc = 77;
    g_argv = NULL;
    EXPECT_FALSE(BuildArgumentVector(heap, longLine.c_str(), L""));
    EXPECT_EQ(g_argc, 77);
    EXPECT_EQ(g_argv, nullptr);
    HeapDestroy(heap);
}

}  // namespace
