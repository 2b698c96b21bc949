// fixture_suite.cpp: a test program that behaves as it is told, so that
// the machinery that runs the suites can be tried on each thing a suite
// may do (tests/machinery/check_runner.py). Linked with suite_lines.cpp,
// as every suite is.
//
//   KESTRELVANE_FIXTURE=Passes,Skips,...   the tests it has, in order, each
//                                          Fixture.<behaviour> (a second of
//                                          the same name is <behaviour>2)
//   KESTRELVANE_FIXTURE_PAUSE=MS           how long one step takes (1000)
//   KESTRELVANE_FIXTURE_STEPS=N            KeepsReporting's steps (5)
//   KESTRELVANE_FIXTURE_EXTRA_RUNS=N       runs its tests N times more than
//                                          --gtest_repeat asks (0), as a
//                                          runner that starts them again
//
// It prints each argument it was given as "fixture: argument: ARG" before
// GoogleTest reads them, so that what reached it can be compared with what
// was sent. No behaviour given: no test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "suite_lines.h"

namespace {

DWORD Setting(const char *name, DWORD fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? (DWORD)std::strtoul(value, nullptr, 10) : fallback;
}

DWORD WINAPI WriteThroughNull(LPVOID)
{
    *static_cast<volatile int *>(nullptr) = 1;
    return 0;
}

// What each test of the fixture does.
const struct Behaviour {
    const char *name;
    void (*body)();
} BEHAVIOURS[] = {
    {"Passes", [] {}},
    {"Fails", [] { ADD_FAILURE() << "the failure the fixture was told to have"; }},
    {"Skips", [] { GTEST_SKIP() << "the fixture was told to skip"; }},
    // Silent for ever, inside a test that has started.
    {"HangsSilent", [] { Sleep(INFINITE); }},
    // A long test that says how far it has come at every step.
    {"KeepsReporting",
     [] {
         const DWORD steps = Setting("KESTRELVANE_FIXTURE_STEPS", 5);
         for (DWORD step = 1; step <= steps; ++step) {
             Sleep(Setting("KESTRELVANE_FIXTURE_PAUSE", 1000));
             ReportProgress("step " + std::to_string(step) + " of " + std::to_string(steps));
         }
     }},
    // Says nothing while it runs, but ends within its pause.
    {"SlowButMoving", [] { Sleep(Setting("KESTRELVANE_FIXTURE_PAUSE", 1000)); }},
    // A crash on a thread of its own, which GoogleTest does not catch: the
    // process ends with the exception's code.
    {"Crashes",
     [] {
         HANDLE thread = CreateThread(NULL, 0, WriteThroughNull, NULL, 0, NULL);
         WaitForSingleObject(thread, INFINITE);
         ADD_FAILURE() << "the write through a null pointer did not end the process";
     }},
};

class BehaviourTest : public ::testing::Test {
public:
    explicit BehaviourTest(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

// Registers the tests that KESTRELVANE_FIXTURE names; false for a name not
// in the table.
bool RegisterBehaviours()
{
    const char *list = std::getenv("KESTRELVANE_FIXTURE");
    std::string names = list ? list : "";
    std::map<std::string, int> seen;
    for (size_t start = 0; start < names.size();) {
        size_t end = names.find(',', start);
        if (end == std::string::npos)
            end = names.size();
        const std::string name = names.substr(start, end - start);
        start = end + 1;
        const Behaviour *found = nullptr;
        for (const Behaviour &behaviour : BEHAVIOURS) {
            if (name == behaviour.name)
                found = &behaviour;
        }
        if (!found) {
            std::printf("fixture: no behaviour is named \"%s\"\n", name.c_str());
            return false;
        }
        const int count = ++seen[name];
        const std::string test = name + (count > 1 ? std::to_string(count) : "");
        void (*body)() = found->body;
        ::testing::RegisterTest("Fixture", test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [body]() -> ::testing::Test * { return new BehaviourTest(body); });
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        std::printf("fixture: argument: %s\n", argv[i]);
    std::fflush(stdout);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(repeat, GTEST_FLAG_GET(repeat) + (int)Setting("KESTRELVANE_FIXTURE_EXTRA_RUNS", 0));
    if (!RegisterBehaviours())
        return 2;
    return RUN_ALL_TESTS();
}
