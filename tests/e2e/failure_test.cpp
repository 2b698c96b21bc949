// The real program on a bad day: one platform call made to fail inside the
// unmodified executable, and what a user or a calling script then sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver.h"
#include "inject.h"
#include "screen.h"

namespace {

// Posted as a bare number in the last test, so it has to equal the command id that the executable
// itself handles.
const UINT IDM_FILE_EXIT = 105;

// 32-bit stdcall argument bytes of the functions made to fail.
const Patch HEAP_ALLOC_FAILS = {"HeapAlloc", STUB_FAIL, 12};
const Patch CREATE_THREAD_FAILS = {"CreateThread", STUB_FAIL, 24};
const Patch CREATE_WINDOW_FAILS = {"CreateWindowExW", STUB_FAIL, 48};
const Patch REGISTER_CLASS_FAILS = {"RegisterClassExW", STUB_FAIL, 4};
const Patch MESSAGE_BOX_FAILS_COUNTED = {"MessageBoxW", STUB_COUNT_FAIL, 16};
const Patch MESSAGE_BOX_FAILS = {"MessageBoxW", STUB_FAIL, 16};
const Patch BREAK_AT_EXIT = {"ExitProcess", STUB_BREAK_CALL, 4};
const Patch BREAK_AT_SLEEP = {"SleepEx", STUB_BREAK_CALL, 8};

// Not the reminder: the box the start-up shows when it has no memory for
// the arguments, with OK only and the error icon.
const BoxLook NO_MEMORY_BOX = {L"Kestrelvane", L"Not enough memory to start.", false, MB_OK | MB_ICONERROR, false};

class Injected : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops early does not leave its process
    // behind. After the loop over setup failures it meets a product that was already ended once.
    void TearDown() override { EndInjected(&product); }
    // A failed start is recorded here with its reason; the result only lets the caller stop or go
    // on to its next case.
    bool Start(const std::wstring &arguments, const std::vector<Patch> &patches, bool stayAttached)
    {
        std::string error;
        bool started = StartInjected(ProductCommandLine(arguments), patches, stayAttached, &product, &error);
        EXPECT_TRUE(started) << error;
        return started;
    }
    InjectedProduct product = {};
};

// The box's icon control, which must hold an icon; null, with a failure
// added, when it does not.
HWND ExpectIconControl(HWND box)
{
    HWND control = BoxIconControl(box);
    DWORD_PTR icon = 0;
    // The control belongs to another process, so the wait is bounded. Without an answer the icon
    // stays 0, which counts as having none.
    if (control)
        SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
    EXPECT_NE(icon, 0u) << "the box shows no icon: "
                        << (control ? "its icon control answered STM_GETICON with 0" : "it has no icon control");
    return icon ? control : NULL;
}

TEST_F(Injected, NoMemoryForTheArgumentsSaysSoAndEndsWith255)
{
    ASSERT_TRUE(Start(L"1 h \"never shown\"", {HEAP_ALLOC_FAILS}, false));
    HWND box = WaitForBox(product.process.dwProcessId, NO_MEMORY_BOX);
    ASSERT_NE(box, nullptr) << LastWaitSaw();
    EXPECT_EQ(BoxText(box), L"Not enough memory to start.");
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr) << "the error box has OK only";
    ExpectIconControl(box);
    EXPECT_EQ(FindHostWindow(product.process.dwProcessId), nullptr) << "no window before the arguments exist";
    PressButton(box, IDOK);
    EXPECT_EQ(WaitForExit(product.process), 255u);
}

// What the screen shows in that box's icon control is the system's error
// icon, not another of the icons a box can carry.
TEST_F(Injected, NoMemoryBoxShowsTheErrorIcon)
{
    SKIP_UNLESS_SCREEN_CAN_BE_READ("the screen cannot be read here");
    ASSERT_TRUE(Start(L"1 h \"never shown\"", {HEAP_ALLOC_FAILS}, false));
    HWND box = WaitForBox(product.process.dwProcessId, NO_MEMORY_BOX);
    ASSERT_NE(box, nullptr) << LastWaitSaw();
    HWND control = ExpectIconControl(box);
    ASSERT_NE(control, nullptr);

    std::vector<IconPixels> icons;
    std::string error;
    const int width = GetSystemMetrics(SM_CXICON);
    const int height = GetSystemMetrics(SM_CYICON);
    ASSERT_TRUE(AddSystemIcons({{(LPCWSTR)IDI_ERROR, "IDI_ERROR"},
                                {(LPCWSTR)IDI_WARNING, "IDI_WARNING"},
                                {(LPCWSTR)IDI_INFORMATION, "IDI_INFORMATION"},
                                {(LPCWSTR)IDI_QUESTION, "IDI_QUESTION"}},
                               width, height, &icons, &error))
        << error;
    // Above everything, so that nothing covers it.
    SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Sighting sighting = LookForIcons(
        icons,
        [&]() {
            RECT around = {};
            GetWindowRect(control, &around);
            InflateRect(&around, width / 2, height / 2);
            return around;
        },
        5000);
    if (!SeenClearly(sighting, 0))
        ADD_FAILURE() << "the box's icon is " << DescribeSighting(sighting, icons) << "; "
                      << SaveSighting(sighting, icons);
    std::printf("error box icon: %s\n", DescribeSighting(sighting, icons).c_str());
    PressButton(box, IDOK);
    EXPECT_EQ(WaitForExit(product.process), 255u);
}

// At the moment the process ends: what is left of it.
struct AtExit {
    // Filled in by the test before the run; the other members are results.
    DWORD processId;
    int breaks;
    bool hostWindow;
    bool box;
};

void LookAtTheEnd(const BreakCall &call, void *context)
{
    (void)call;
    AtExit *seen = static_cast<AtExit *>(context);
    ++seen->breaks;
    seen->hostWindow = seen->hostWindow || FindHostWindow(seen->processId) != NULL;
    seen->box = seen->box || FindBox(seen->processId) != NULL;
}

struct SetupFailure {
    const char *name;
    Patch patch;
};

TEST_F(Injected, SetupFailuresEndWithOneShowingNothingAndLeavingNoWindow)
{
    const SetupFailure cases[] = {
        {"CreateThread fails", CREATE_THREAD_FAILS},
        {"CreateWindowExW fails", CREATE_WINDOW_FAILS},
        {"RegisterClassExW fails", REGISTER_CLASS_FAILS},
    };
    for (const SetupFailure &c : cases) {
        if (!Start(L"0 s \"never shown\"", {c.patch, BREAK_AT_EXIT}, true))
            continue;
        AtExit seen = {product.process.dwProcessId, 0, false, false};
        EXPECT_EQ(RunToExit(&product, EXIT_LIMIT_MS, LookAtTheEnd, &seen), 1u) << c.name;
        // Guards the two checks below: had the callback never run, both flags would still be false
        // and would pass without anything having been looked at.
        EXPECT_EQ(seen.breaks, 1) << c.name << ": ExitProcess calls";
        EXPECT_FALSE(seen.hostWindow) << c.name << ": the hidden window was left when the process ended";
        EXPECT_FALSE(seen.box) << c.name << ": a box was shown";
        // Start fills the same product again in the next round, so this process has to be ended
        // first.
        EndInjected(&product);
    }
}

TEST_F(Injected, BoxesThatCannotBeShownAreRetriedOnceASecondNotInABusyLoop)
{
    ASSERT_TRUE(Start(L"0 s \"cannot be shown\"", {MESSAGE_BOX_FAILS_COUNTED}, false));
    HWND host = WaitForHostWindow(product.process.dwProcessId);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    long first = ReadCallCount(product);
    ASSERT_GE(first, 0) << "cannot read the call counter";
    Sleep(5000);
    long calls = ReadCallCount(product) - first;
    EXPECT_GE(calls, 4) << "tries in 5 s";
    EXPECT_LE(calls, 6) << "tries in 5 s";
    EXPECT_EQ(FindBox(product.process.dwProcessId), nullptr);
    PostMessageW(host, WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, 0), 0);
    EXPECT_EQ(WaitForExit(product.process), 0u) << "the Exit command still ends it";
}

// The exit code the test gives the product it ends.
const UINT ENDED_BY_THE_TEST = 0x7E57;

// The wait the product asks for after its first box, as "SleepEx(1000,
// TRUE)"; the product is ended at that call.
struct FirstWait {
    HANDLE process;
    std::string call;
};

std::string DescribeSleepCall(DWORD milliseconds, DWORD alertable)
{
    return "SleepEx(" + std::to_string(milliseconds) + ", " +
           (alertable == TRUE ? std::string("TRUE") : alertable ? std::to_string(alertable) : "FALSE") + ")";
}

void EndAtTheFirstWait(const BreakCall &call, void *context)
{
    FirstWait *seen = static_cast<FirstWait *>(context);
    if (seen->call.empty())
        seen->call = call.read ? DescribeSleepCall((DWORD)call.arguments[0], (DWORD)call.arguments[1])
                               : "SleepEx with arguments that could not be read";
    TerminateProcess(seen->process, ENDED_BY_THE_TEST);
}

// Presses OK on the first reminder box on a thread of its own, since the
// test's thread must go on answering the product's debug events; ends the
// product when no such box comes, saying what came instead.
struct OkPresser {
    DWORD processId;
    HANDLE process;
    std::wstring text;
    std::string missing;
};

DWORD WINAPI PressOkOnTheFirstBox(LPVOID parameter)
{
    OkPresser *presser = static_cast<OkPresser *>(parameter);
    HWND box = WaitForBox(presser->processId, ReminderBox(presser->text));
    if (box) {
        PressButton(box, IDOK);
    } else {
        presser->missing = LastWaitSaw();
        TerminateProcess(presser->process, ENDED_BY_THE_TEST);
    }
    return 0;
}

struct WaitCase {
    const char *arguments;
    bool boxFails;           // MessageBoxW returns 0, as when it cannot show a box
    DWORD milliseconds;
};

// What the product passes to SleepEx after a box, read at the call, so
// that no interval, right or wrong, is ever waited out. After a box that
// could not be shown it waits at least a second.
TEST_F(Injected, TheWaitAfterABoxIsTheIntervalAlertableAndAtLeastASecondAfterAFailedBox)
{
    const WaitCase cases[] = {
        {"0 s \"wait after OK\"", false, 0},
        {"1 s \"wait after OK\"", false, 1000},
        {"2 s \"wait after OK\"", false, 2000},
        {"3 m \"wait after OK\"", false, 180000},
        {"1 h \"wait after OK\"", false, 3600000},
        {"0 s \"cannot be shown\"", true, 1000},
        {"2 s \"cannot be shown\"", true, 2000},
        {"3 m \"cannot be shown\"", true, 180000},
    };
    for (const WaitCase &c : cases) {
        const std::string arguments = c.arguments;
        const std::string where = "'" + arguments + (c.boxFails ? "' with MessageBoxW failing" : "' after OK");
        std::vector<Patch> patches = {BREAK_AT_SLEEP};
        if (c.boxFails)
            patches.push_back(MESSAGE_BOX_FAILS);
        if (!Start(std::wstring(arguments.begin(), arguments.end()), patches, true)) {
            ADD_FAILURE() << where;
            continue;
        }
        OkPresser presser = {product.process.dwProcessId, product.process.hProcess, L"wait after OK", ""};
        HANDLE thread = c.boxFails ? NULL : CreateThread(NULL, 0, PressOkOnTheFirstBox, &presser, 0, NULL);
        if (!c.boxFails && !thread) {
            ADD_FAILURE() << where << ": CreateThread failed with error " << GetLastError();
            EndInjected(&product);
            continue;
        }
        FirstWait seen = {product.process.hProcess, ""};
        ExitCode code = RunToExit(&product, START_LIMIT_MS + EXIT_LIMIT_MS, EndAtTheFirstWait, &seen);
        if (thread) {
            // Its box wait has a shorter limit than the run, and ends when
            // the product does.
            EXPECT_EQ(WaitForSingleObject(thread, START_LIMIT_MS), WAIT_OBJECT_0)
                << where << ": the wait for the box did not end";
            CloseHandle(thread);
        }
        EXPECT_TRUE(presser.missing.empty()) << where << ": no reminder box: " << presser.missing;
        if (seen.call.empty())
            ADD_FAILURE() << where << ": the product never waited; it ended with " << code;
        else
            EXPECT_EQ(seen.call, DescribeSleepCall(c.milliseconds, TRUE))
                << where << ": the wait the product asked for";
        EndInjected(&product);
    }
}

}  // namespace
