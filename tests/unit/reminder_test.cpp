// The count conversion, the parser that sets the reminder settings, and
// the wait the reminder loop chooses after each box.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "reminder/reminder.h"
#include "startup/startup.h"
#include "../printable.h"

namespace {

// Checks the way from a count and a unit to a waiting time: ConvertCount reads the number,
// ParseReminderArguments turns it into milliseconds, and ChooseReminderWait picks the wait after a
// box. The parser takes its input from g_argc and g_argv and leaves its results in g_intervalMs
// and g_messageText. The Parser fixture therefore points these globals at its own strings for each
// call and restores them after the test. The cases lie on both sides of each limit.
struct CountCase {
    std::wstring text;
    int expected;
};

TEST(ConvertCount, ReadsSignsDigitsAndSaturates)
{
    const CountCase cases[] = {
        {L"20", 20}, {L"+5", 5}, {L"-5", -5}, {L"05", 5}, {L"-0", 0}, {L"0", 0},
        // No digits at all.
        {L"", 0}, {L"abc", 0}, {L"-", 0}, {L"+", 0}, {L"+-5", 0}, {L"- 5", 0},
        // Whatever follows the digits is ignored; no other bases or fractions.
        {L"10min", 10}, {L"0x10", 0}, {L"1.5", 1}, {L"1e3", 1}, {L"  -12abc", -12},
        // White space before the sign.
        {L"  42", 42}, {L"\t\n\v\f\r7", 7}, {L"\u00A07", 7}, {L"\u3000-7", -7},
        {L"\u2003 8", 8}, {L"\u0085 7", 0}, {L"\u001C7", 0}, {L"\u001F7", 0},
        {L"\u00857", 0}, {L"\uFFFF7", 0}, {L"\u01007", 0}, {L"+ 5", 0},
        // Other digit blocks, mixed, and the ones that are not digits here.
        {L"\u0663\u0660", 30}, {L"1\u0966\u09E6", 100}, {L"\uFF11\uFF12", 12},
        {L"\u0BE6", 0}, {L"\u0BE75", 0}, {L"1\u0BE7", 1}, {L"\u00B2", 0}, {L"\u2460", 0},
        // Saturation on both sides.
        {L"2147483647", INT_MAX}, {L"2147483648", INT_MAX}, {L"4294967296", INT_MAX},
        {L"99999999999999999999", INT_MAX}, {L"-2147483647", -INT_MAX},
        {L"-2147483648", INT_MIN}, {L"-2147483649", INT_MIN}, {L"-4294967296", INT_MIN},
        {L"-99999999999999999999", INT_MIN}, {L"000000000000002147483647", INT_MAX},
    };
    for (const CountCase &c : cases)
        EXPECT_EQ(ConvertCount(c.text.c_str()), c.expected) << "count " << Printable(c.text);
}

TEST(ConvertCount, EveryDigitBlockHoldsZeroToNine)
{
    const wchar_t blocks[] = {0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
                              0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10};
    for (wchar_t zero : blocks) {
        for (int d = 0; d <= 9; ++d) {
            // The leading one keeps a zero digit visible: with d = 0 the result is 10, while a
            // lone zero would give 0, the same as no digits at all. For the block at 0x0660 and d
            // = 5 the text is U+0661 U+0665, which gives 15.
            std::wstring twoDigits = {(wchar_t)(zero + 1), (wchar_t)(zero + d)};
            EXPECT_EQ(ConvertCount(twoDigits.c_str()), 10 + d) << "count " << Printable(twoDigits);
        }
        // The characters just outside a block must stop the conversion before the 7. A result of 7
        // would mean that the neighbour was skipped as white space.
        std::wstring below = {(wchar_t)(zero - 1), L'7'};
        std::wstring above = {(wchar_t)(zero + 10), L'7'};
        EXPECT_EQ(ConvertCount(below.c_str()), 0) << "count " << Printable(below);
        EXPECT_EQ(ConvertCount(above.c_str()), 0) << "count " << Printable(above);
    }
}

// Runs the parser on a four-element vector and restores the settings after.
class Parser : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedArgc = g_argc;
        savedArgv = g_argv;
        savedInterval = g_intervalMs;
        savedText = g_messageText;
    }
    void TearDown() override
    {
        g_argc = savedArgc;
        g_argv = savedArgv;
        g_intervalMs = savedInterval;
        g_messageText = savedText;
    }
    // Copies the arguments into members, not locals, because the tests compare g_messageText with
    // argv[3] after the call has returned.
    BOOL Parse(const wchar_t *count, const wchar_t *unit)
    {
        program = L"Kestrelvane";
        countArg = count;
        unitArg = unit;
        textArg = L"Time for a break";
        argv[0] = &program[0];
        argv[1] = &countArg[0];
        // An empty unit still gives a valid pointer, to the string's terminating null.
        argv[2] = &unitArg[0];
        argv[3] = &textArg[0];
        argv[4] = NULL;
        g_argc = 4;
        g_argv = argv;
        // Cleared so that a text found afterwards was set by this call and not by the case before.
        g_messageText = NULL;
        return ParseReminderArguments();
    }
    // These strings back the pointers in argv. TearDown takes the globals off them before the
    // fixture is destroyed.
    std::wstring program, countArg, unitArg, textArg;
    LPWSTR argv[5];
    int savedArgc;
    LPWSTR *savedArgv;
    DWORD savedInterval;
    LPCWSTR savedText;
};

struct ParseCase {
    const wchar_t *count;
    const wchar_t *unit;
    DWORD interval;
};

TEST_F(Parser, SetsTheIntervalFromCountAndUnit)
{
    // Only the first letter of the unit counts, in either case, so ms means minutes and Hz means
    // hours. The last three rows are the largest counts that fit a DWORD, whose maximum is
    // 4294967295: 1193 hours make 4294800000 ms.
    const ParseCase cases[] = {
        {L"20", L"m", 1200000}, {L"1", L"h", 3600000}, {L"1", L"H", 3600000},
        {L"2", L"hours", 7200000}, {L"1", L"Hz", 3600000}, {L"3", L"M", 180000},
        {L"1", L"ms", 60000}, {L"5", L"s", 5000}, {L"5", L"S", 5000}, {L"0", L"s", 0},
        {L"abc", L"h", 0}, {L"10min", L"s", 10000}, {L"+5", L"s", 5000},
        {L"1193", L"h", 4294800000u}, {L"71582", L"m", 4294920000u}, {L"4294967", L"s", 4294967000u},
    };
    for (const ParseCase &c : cases) {
        // No row expects this value, so a success that left the interval unwritten would fail,
        // even for a count of 0.
        g_intervalMs = 12345;
        EXPECT_TRUE(Parse(c.count, c.unit)) << "count " << Printable(c.count) << ", unit " << Printable(c.unit);
        EXPECT_EQ(g_intervalMs, c.interval) << "count " << Printable(c.count) << ", unit " << Printable(c.unit);
        EXPECT_EQ(g_messageText, argv[3]) << "the text must point into the vector, not be a copy";
    }
}

TEST_F(Parser, RefusesOtherUnitsAndIntervalsThatDoNotFit)
{
    // One more than the largest count is refused: 1194 hours would be 4298400000 ms, above the
    // DWORD maximum. The interval column is not read in this test.
    const ParseCase cases[] = {
        {L"1", L"d", 0}, {L"1", L"x", 0}, {L"1", L"5", 0}, {L"1", L"", 0}, {L"1", L" s", 0},
        {L"1", L"\uFF53", 0}, {L"1", L"\u00B5s", 0},
        {L"1194", L"h", 0}, {L"71583", L"m", 0}, {L"4294968", L"s", 0}, {L"2147483647", L"s", 0},
        {L"99999999999", L"h", 0}, {L"-1", L"s", 0}, {L"-2147483648", L"m", 0},
    };
    for (const ParseCase &c : cases) {
        g_intervalMs = 12345;
        EXPECT_FALSE(Parse(c.count, c.unit)) << "count " << Printable(c.count) << ", unit " << Printable(c.unit);
        EXPECT_EQ(g_intervalMs, 12345u) << "refused count " << Printable(c.count) << ", unit " << Printable(c.unit);
        // Parse cleared the text first, so this shows that the parser sets it even when it refuses
        // the count or unit.
        EXPECT_EQ(g_messageText, argv[3]);
    }
}

// The answer is what the message box returned, where 0 means that it could not be shown; both
// times are in milliseconds.
struct WaitCase {
    int answer;
    DWORD interval;
    DWORD expected;
};

TEST(ChooseReminderWait, WaitsTheIntervalButNeverSpinsOnFailedBoxes)
{
    // After a failed box the wait is at least 1000 ms: 999 is raised to 1000, while 5000 stays.
    // After IDOK even an interval of 0 is kept, since the user's answer already paces the loop.
    const WaitCase cases[] = {
        {IDOK, 0, 0}, {IDOK, 5000, 5000}, {IDOK, 4294967000u, 4294967000u},
        {0, 0, 1000}, {0, 999, 1000}, {0, 1000, 1000}, {0, 5000, 5000},
    };
    for (const WaitCase &c : cases)
        EXPECT_EQ(ChooseReminderWait(c.answer, c.interval), c.expected)
            << "answer " << c.answer << ", interval " << c.interval;
}

}  // namespace
