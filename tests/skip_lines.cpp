// skip_lines.cpp: linked into every test program. A skipped test exits 0
// like a passed one, so each skip is also printed as one line,
//
//   skipped: Suite.Test: why
//
// which run-tests.exe collects into its summary, and the jobs into theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class SkipLines : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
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
        // One line, whatever the message holds.
        for (char &c : why) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        std::printf("skipped: %s.%s: %s\n", test.test_suite_name(), test.name(),
                    why.empty() ? "(no reason given)" : why.c_str());
        std::fflush(stdout);
    }
};

// Before main: every suite uses GoogleTest's own main.
[[maybe_unused]] const bool added = (::testing::UnitTest::GetInstance()->listeners().Append(new SkipLines), true);

}  // namespace
