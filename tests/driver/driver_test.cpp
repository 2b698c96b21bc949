// driver_test.cpp: the end-to-end driver (tests/e2e/driver.h), the witness
// of every end-to-end and soak verdict, on wrong programs as well as the
// right one: driver_fixture.exe, which misbehaves as each row tells it.
//
// Each row is a test of its own and checks three things: the verdict; that
// a wrong answer comes well before the limit and a right one without
// waiting it out (half the limit, so that a busy machine is never red);
// and that the failure's words say what came back. The rows run when the
// first of them does, several at once, each with a program of its own, so
// the suite takes a few times its longest row, not their sum.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../e2e/driver.h"
#include "../suite_lines.h"

namespace {

// The function of the driver a row calls.
enum Call {
    BOX,           // WaitForBox, for the reminder box saying "driver fixture"
    BENCH_BOX,     // the benchmark's WaitForBox: any box captioned "Kestrelvane"
    HOST_WINDOW,   // WaitForHostWindow
    EXIT,          // WaitForExit
    LINUX,         // FindLinuxProcess, once the program's window is up
    OWN_LINUX,     // FindOwnLinuxProcessId, the same
};

// When its answer must come.
enum When {
    EARLY,      // well before the long limit: under half of it
    AT_LIMIT,   // once the short limit is up, not before
    NO_WAIT,    // a look, not a wait
};

// Long enough for a start under Wine on a busy machine; twice that where
// the processor is emulated. The short one for waits that run out: over
// three times the 300 ms a wrong window must stay to count, so that a
// wait that took one already up for its answer would end before it.
const DWORD LONG_LIMIT_MS = 20000;
const DWORD SHORT_LIMIT_MS = 1000;

// In a row's words and orders: $T is the row's own token (UniqueToken),
// $P this test program's file name.
struct Row {
    const char *name;
    Call call;
    const char *orders;   // the fixture's command line after its path
    bool found;           // the verdict: a window, a Linux process; EXIT: that it ended
    DWORD exitCode;       // EXIT: the code it ended with
    When when;
    DWORD notBeforeMs;    // a right answer that cannot come sooner
    std::vector<const char *> words;   // what LastWaitSaw(), ExitCode.instead or .problem has
    const wchar_t *firstBox = nullptr;   // the wait begins once a box of this caption is up
    bool notThatBox = false;             // BOX: a box other than that one
    const char *word = "$T";   // LINUX: the word looked for
    int listed = 0;            // LINUX: the processes its problem lists
};

#define BOX_OF(caption, text, type) "--box \"" caption "\" \"" text "\" " #type

// MB_OKCANCEL is 1, MB_YESNO 4, MB_ICONWARNING 0x30.
const Row ROWS[] = {
    // WaitForBox.
    {"BoxRight", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1), true, 0, EARLY, 0,
     {}},
    {"BoxOtherCaption", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Other caption", "driver fixture", 1), false, 0,
     EARLY, 0,
     {"the program shows a box captioned 'Other caption' saying 'driver fixture' with buttons OK, Cancel and no icon, "
      "not the awaited box captioned 'Kestrelvane' saying 'driver fixture'"}},
    {"BoxOtherText", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "another text", 1), false, 0, EARLY, 0,
     {"the program shows a box captioned 'Kestrelvane' saying 'another text' with buttons OK, Cancel and no icon"}},
    {"BoxOtherButtons", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 4), false, 0,
     EARLY, 0, {"the program shows a box captioned 'Kestrelvane' saying 'driver fixture' with buttons Yes, No and"}},
    // "and a warning icon", or "and an icon" where the screen cannot tell
    // which (another box covers it): either way not "and no icon".
    {"BoxWithAnIcon", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 0x31), false, 0,
     EARLY, 0, {"the program shows a box captioned 'Kestrelvane' saying 'driver fixture' with buttons OK, Cancel and a"}},
    {"BoxNoneEndsAtOnce", BOX, "--exit-after 0 41", false, 0, EARLY, 0,
     {"the program ended with exit code 41, having shown no such box"}},
    {"BoxNoneKeepsRunning", BOX, "", false, 0, AT_LIMIT, 0, {"no such box within 1000 ms", "the program runs and shows"}},
    // A box still being built, no button in it yet, is no answer, however
    // long the system takes over it.
    {"BoxStillBeingBuilt", BOX, "--host KESTRELVANE Kestrelvane --half-built Kestrelvane \"driver fixture\"", false, 0,
     AT_LIMIT, 0, {"no such box within 1000 ms"}},
    {"BoxAfterADelay", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1) " --box-after 500",
     true, 0, EARLY, 500, {}},
    // What was up as the wait began is what the test has seen already.
    {"BoxWrongOneUpBeforeTheWait", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Other caption", "driver fixture", 1),
     false, 0, AT_LIMIT, 0, {"no such box within 1000 ms"}, L"Other caption"},
    // The next box, as the soak waits for it: not the one up.
    {"BoxOtherThanTheOneUp", BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1), false, 0,
     AT_LIMIT, 0, {"no such box within 1000 ms"}, L"Kestrelvane", true},
    {"BoxHostWindowShownInstead", BOX, "--host KESTRELVANE Kestrelvane --show-host", false, 0, EARLY, 0,
     {"the program shows the window of class 'KESTRELVANE' titled 'Kestrelvane' shown, not the awaited box"}},
    // The benchmark's wait, which has no words: only the verdict and when.
    {"BenchBoxRight", BENCH_BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1), true, 0,
     EARLY, 0, {}},
    {"BenchBoxNoneEndsAtOnce", BENCH_BOX, "--exit-after 0 42", false, 0, EARLY, 0, {}},
    {"BenchBoxOtherCaption", BENCH_BOX, "--host KESTRELVANE Kestrelvane " BOX_OF("Other caption", "driver fixture", 1),
     false, 0, AT_LIMIT, 0, {}},
    // WaitForHostWindow.
    {"HostRight", HOST_WINDOW, "--host KESTRELVANE Kestrelvane", true, 0, EARLY, 0, {}},
    {"HostOtherTitle", HOST_WINDOW, "--host KESTRELVANE \"Other title\"", false, 0, EARLY, 0,
     {"the window of class 'KESTRELVANE' is titled 'Other title', not 'Kestrelvane'"}},
    {"HostOtherClass", HOST_WINDOW, "--host OTHERCLASS Kestrelvane", false, 0, EARLY, 0,
     {"the program's window titled 'Kestrelvane' is of class 'OTHERCLASS', not 'KESTRELVANE'"}},
    {"HostNoneButABox", HOST_WINDOW, BOX_OF("Kestrelvane", "driver fixture", 1), false, 0, EARLY, 0,
     {"the program shows a box captioned 'Kestrelvane' saying 'driver fixture' with buttons OK, Cancel and no icon but "
      "has no window of class 'KESTRELVANE'"}},
    {"HostNoneEndsAtOnce", HOST_WINDOW, "--exit-after 0 43", false, 0, EARLY, 0,
     {"the program ended with exit code 43, with no window of class 'KESTRELVANE'"}},
    {"HostNoneKeepsRunning", HOST_WINDOW, "", false, 0, AT_LIMIT, 0,
     {"no window of class 'KESTRELVANE' titled 'Kestrelvane' within 1000 ms; the program runs and shows: no window "
      "shown"}},
    // WaitForExit.
    {"ExitAtOnce", EXIT, "--exit-after 0 44", true, 44, EARLY, 0, {}},
    // The box was up before the wait began: it is not the program's answer.
    {"ExitAfterTheBoxAlreadyUp", EXIT,
     "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1) " --exit-after 1000 45", true, 45, EARLY,
     0, {}, L"Kestrelvane"},
    {"ExitNoneButANewBox", EXIT, "--host KESTRELVANE Kestrelvane " BOX_OF("Kestrelvane", "driver fixture", 1), false,
     STILL_ACTIVE, EARLY, 0,
     {"the program shows a box captioned 'Kestrelvane' saying 'driver fixture' with buttons OK, Cancel and no icon "
      "instead of ending"}},
    {"ExitNoneKeepsRunning", EXIT, "", false, STILL_ACTIVE, AT_LIMIT, 0, {"after 1000 ms, showing no window shown"}},
    // The test's own Linux process, and the program's.
    {"LinuxOneHasTheWord", LINUX, "--host KESTRELVANE Kestrelvane $T", true, 0, NO_WAIT, 0, {}},
    {"LinuxTwoHaveTheWord", LINUX, "--twin --host KESTRELVANE Kestrelvane $T", false, 0, NO_WAIT, 0,
     {"2 Linux processes have $T in their command line, not one:"}, nullptr, false, "$T", 2},
    // A longer word that starts with it is not it.
    {"LinuxNoneHasTheWholeWord", LINUX, "--host KESTRELVANE Kestrelvane $T-longer", false, 0, NO_WAIT, 0,
     {"no Linux process has $T in its command line"}},
    {"LinuxOwnBesideTwoNamingThisProgram", OWN_LINUX, "--twin --host KESTRELVANE Kestrelvane $T $P", true, 0, NO_WAIT, 0,
     {}},
};

// What came back from a row.
struct Outcome {
    bool ran = false;
    std::string problem;      // the row could not be run: why
    bool found = false;
    ExitCode code = {STILL_ACTIVE, ""};
    DWORD elapsedMs = 0;
    DWORD limitMs = 0;
    std::string words;
    std::string seen;         // what was found, in words
    std::string token;
};

DWORD LongLimit()
{
    static const DWORD limit = LONG_LIMIT_MS * (RunsOnEmulator() ? 2 : 1);
    return limit;
}

// This test program's file name.
std::string ThisProgram()
{
    WCHAR module[MAX_PATH];
    const std::wstring path(module, GetModuleFileNameW(NULL, module, MAX_PATH));
    return Printable(path.substr(path.find_last_of(L"\\/") + 1));
}

std::string Replaced(std::string text, const std::string &token)
{
    const std::string program = ThisProgram();
    for (size_t at; (at = text.find("$T")) != std::string::npos;)
        text.replace(at, 2, token);
    for (size_t at; (at = text.find("$P")) != std::string::npos;)
        text.replace(at, 2, program);
    return text;
}

bool IsLinuxRow(const Row &row)
{
    return row.call == LINUX || row.call == OWN_LINUX;
}

void RunRow(const Row &row, Outcome *outcome)
{
    outcome->ran = true;
    const std::string orders = Replaced(row.orders, outcome->token);
    // The fixture does as it is told once the wait has begun, however
    // long the start of this thread's wait takes on a busy machine: a
    // window up before it would be one the test has seen already.
    const std::string goName = "kestrelvane-go-" + outcome->token;
    HANDLE goEvent = CreateEventW(NULL, TRUE, FALSE, std::wstring(goName.begin(), goName.end()).c_str());
    if (!goEvent) {
        outcome->problem = "no event " + goName + ": error " + std::to_string(GetLastError());
        return;
    }
    const std::function<void()> go = [goEvent] { SetEvent(goEvent); };
    const std::wstring path = PathBesideThisProgram(L"driver_fixture.exe");
    const std::string line = "--go " + goName + " " + orders;
    PROCESS_INFORMATION process = {};
    if (!StartProgram(path, L"\"" + path + L"\" " + std::wstring(line.begin(), line.end()), &process)) {
        outcome->problem = "driver_fixture.exe " + orders + " did not start: error " + std::to_string(GetLastError());
        CloseHandle(goEvent);
        return;
    }
    const DWORD id = process.dwProcessId;
    const BoxLook expected = ReminderBox(L"driver fixture");
    outcome->limitMs = row.when == AT_LIMIT ? SHORT_LIMIT_MS : LongLimit();
    HWND first = NULL;
    if (row.firstBox) {
        const BoxLook look = {row.firstBox, L"", true, MB_OKCANCEL, false};
        first = WaitForBox(id, look, NULL, LongLimit(), go);
        if (!first)
            outcome->problem = "no box before the wait: " + LastWaitSaw();
    }
    if (row.call != BOX && row.call != EXIT)
        go();
    if (IsLinuxRow(row) && !WaitForHostWindow(id, LongLimit()))
        outcome->problem = "no window before the look: " + LastWaitSaw();
    if (!outcome->problem.empty()) {
        EndProduct(&process);
        CloseHandle(goEvent);
        return;
    }
    const DWORD start = GetTickCount();
    switch (row.call) {
    case BOX: {
        HWND box = WaitForBox(id, expected, row.notThatBox ? first : NULL, outcome->limitMs, go);
        outcome->found = box != NULL;
        outcome->words = LastWaitSaw();
        if (box)
            outcome->seen = DescribeBox(box);
        break;
    }
    case BENCH_BOX: {
        HWND box = WaitForBox(id, outcome->limitMs);
        outcome->found = box != NULL;
        if (box)
            outcome->seen = "a box captioned '" + Printable(WindowText(box)) + "'";
        break;
    }
    case HOST_WINDOW: {
        HWND host = WaitForHostWindow(id, outcome->limitMs);
        outcome->found = host != NULL;
        outcome->words = LastWaitSaw();
        if (host)
            outcome->seen = "the window of class '" + Printable(ClassName(host)) + "' titled '" +
                            Printable(WindowText(host)) + "'";
        break;
    }
    case EXIT:
        outcome->code = WaitForExit(process, outcome->limitMs, go);
        outcome->found = outcome->code != STILL_ACTIVE;
        outcome->words = outcome->code.instead;
        break;
    case LINUX: {
        const LinuxProcess found = FindLinuxProcess(Replaced(row.word, outcome->token));
        outcome->found = !found.path.empty();
        outcome->words = found.problem;
        if (outcome->found)
            outcome->seen = Printable(found.path) + ": " + LinuxCommandLine(found.path);
        break;
    }
    case OWN_LINUX: {
        const unsigned long self = FindOwnLinuxProcessId(&outcome->words);
        outcome->found = self != 0;
        if (self) {
            const std::wstring dir = L"Z:\\proc\\" + std::to_wstring(self);
            outcome->seen = Printable(dir) + ": " + LinuxCommandLine(dir);
        }
        break;
    }
    }
    outcome->elapsedMs = GetTickCount() - start;
    EndProduct(&process);
    CloseHandle(goEvent);
}

// How many rows run at once: enough that the suite takes a few of its
// longest rows, few enough that the starts of their programs do not take
// every processor from the suites that run beside it.
const LONG ROWS_AT_ONCE = 8;

std::vector<Outcome> g_outcomes;
volatile LONG g_nextRow;

// Each repetition (--gtest_repeat) runs the rows afresh.
class FreshRows : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest &, int) override { g_outcomes.clear(); }
};
[[maybe_unused]] const bool FRESH_ROWS = (::testing::UnitTest::GetInstance()->listeners().Append(new FreshRows), true);

// Runs the rows no other thread has taken, one after another.
DWORD WINAPI RunRows(LPVOID)
{
    const bool underWine = WineMajorVersion() != 0;
    for (;;) {
        const LONG i = InterlockedIncrement(&g_nextRow) - 1;
        if (i >= (LONG)(sizeof ROWS / sizeof ROWS[0]))
            return 0;
        if (IsLinuxRow(ROWS[i]) && !underWine)
            continue;
        RunRow(ROWS[i], &g_outcomes[i]);
        ReportProgress(std::string("row ") + ROWS[i].name + " ended");
    }
}

// Every row, ROWS_AT_ONCE at a time, each on a thread; here when no
// thread can be made.
const std::vector<Outcome> &Outcomes()
{
    if (!g_outcomes.empty())
        return g_outcomes;
    g_outcomes.resize(sizeof ROWS / sizeof ROWS[0]);
    for (size_t i = 0; i < g_outcomes.size(); ++i)
        g_outcomes[i].token = UniqueToken(ROWS[i].name);
    g_nextRow = 0;
    std::vector<HANDLE> threads;
    for (LONG i = 0; i < ROWS_AT_ONCE; ++i) {
        if (HANDLE thread = CreateThread(NULL, 0, RunRows, NULL, 0, NULL))
            threads.push_back(thread);
    }
    if (threads.empty())
        RunRows(NULL);
    if (!threads.empty() && WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, INFINITE) == WAIT_FAILED) {
        std::printf("waiting for the rows failed: error %lu\n", GetLastError());
        std::fflush(stdout);
        std::abort();
    }
    for (HANDLE thread : threads)
        CloseHandle(thread);
    return g_outcomes;
}

class Driver : public ::testing::TestWithParam<size_t> {};

TEST_P(Driver, MeetsTheProgram)
{
    const Row &row = ROWS[GetParam()];
    if (IsLinuxRow(row) && !WineMajorVersion())
        GTEST_SKIP() << "Windows has no Linux processes: the driver looks for them only under Wine";
    const Outcome &outcome = Outcomes()[GetParam()];
    const std::string orders = Replaced(row.orders, outcome.token);
    ASSERT_TRUE(outcome.ran);
    ASSERT_EQ(outcome.problem, "") << "driver_fixture.exe " << orders;
    std::printf("%s: driver_fixture.exe %s: %s in %lu ms%s; %s\n", row.name, orders.c_str(),
                outcome.found ? "found" : "not found", outcome.elapsedMs,
                row.when == NO_WAIT ? "" : (" of " + std::to_string(outcome.limitMs)).c_str(),
                outcome.words.empty() ? outcome.seen.c_str() : outcome.words.c_str());

    // The verdict.
    if (row.call == EXIT)
        EXPECT_EQ(outcome.code, row.exitCode) << "driver_fixture.exe " << orders;
    else
        EXPECT_EQ(outcome.found, row.found) << "driver_fixture.exe " << orders << ": " << outcome.seen
                                            << outcome.words;
    if (row.call == BOX && outcome.found)
        EXPECT_EQ(outcome.seen, DescribeBoxLook(ReminderBox(L"driver fixture")));
    if (row.call == LINUX && outcome.found)
        EXPECT_NE(outcome.seen.find(outcome.token), std::string::npos) << "the process found lacks the word";
    if (row.call == OWN_LINUX && outcome.found) {
        // Its two fixtures carry the token; this process does not.
        EXPECT_EQ(outcome.seen.find(outcome.token), std::string::npos)
            << "a fixture naming this program was taken for it";
        EXPECT_NE(outcome.seen.find(ThisProgram()), std::string::npos) << "the process found is not this program";
    }

    // When it came, and with what.
    const std::string came = outcome.words.empty() ? (outcome.found ? outcome.seen : "nothing") : outcome.words;
    if (row.when == EARLY)
        EXPECT_LT(outcome.elapsedMs, outcome.limitMs / 2)
            << "the answer came late for a limit of " << outcome.limitMs << " ms: " << came;
    if (row.when == AT_LIMIT) {
        EXPECT_GE(outcome.elapsedMs, outcome.limitMs) << "the wait gave up before its limit: " << came;
        EXPECT_LT(outcome.elapsedMs, outcome.limitMs + LongLimit() / 2) << "the wait went on past its limit";
    }
    EXPECT_GE(outcome.elapsedMs, row.notBeforeMs) << "an answer before the program could give it";

    // What the words say came back; a right answer has none.
    if (row.words.empty())
        EXPECT_EQ(outcome.words, "");
    for (const char *word : row.words)
        EXPECT_NE(outcome.words.find(Replaced(word, outcome.token)), std::string::npos)
            << "the words lack \"" << Replaced(word, outcome.token) << "\"";
    if (row.listed) {
        int listed = 0;
        for (size_t at = outcome.words.find("\n  Z:\\proc\\"); at != std::string::npos;
             at = outcome.words.find("\n  Z:\\proc\\", at + 1))
            ++listed;
        EXPECT_EQ(listed, row.listed) << "processes listed in: " << outcome.words;
    }
}

std::string RowName(const ::testing::TestParamInfo<size_t> &info)
{
    return ROWS[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Rows, Driver, ::testing::Range<size_t>(0, sizeof ROWS / sizeof ROWS[0]), RowName);

}  // namespace
