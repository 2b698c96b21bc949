// suite_lines.cpp: linked into every test program. It prints the lines
// that run-tests.exe reads (suite_lines.h): each test's start and end, so
// that a hang can be told from a slow machine and named, and each skip,
// since a skipped test exits 0 like a passed one:
//
//   progress: Suite.Test started
//   progress: Suite.Test ended
//   skipped: Suite.Test: why
#include "suite_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One line, whatever the text holds.
std::string OneLine(std::string text)
{
    for (char &c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

void PrintLine(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string FullName(const ::testing::TestInfo &test)
{
    return std::string(test.test_suite_name()) + "." + test.name();
}

class SuiteLines : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &test) override { PrintLine("progress: " + FullName(test) + " started"); }

    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        PrintLine("progress: " + FullName(test) + " ended");
        const ::testing::TestResult *result = test.result();
        if (!result->Skipped())
            return;
        std::string why;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const ::testing::TestPartResult &part = result->GetTestPartResult(i);
            if (!part.skipped())
                continue;
            if (!why.empty())
                why += "; ";
            why += part.message();
        }
        PrintLine("skipped: " + FullName(test) + ": " + OneLine(why.empty() ? "(no reason given)" : why));
    }
};

// Before main: every suite uses GoogleTest's own main.
[[maybe_unused]] const bool added = (::testing::UnitTest::GetInstance()->listeners().Append(new SuiteLines), true);

}  // namespace

void ReportProgress(const std::string &what)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    PrintLine("progress: " + (test ? FullName(*test) : std::string("(no test)")) + ": " + OneLine(what));
}
