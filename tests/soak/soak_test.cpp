// A long run of the real program: a 0 s reminder answered with OK a
// thousand times must not grow. Compared between box 50 (when the
// platform's own caches have filled) and box 1,000, each where the platform
// lets it be seen, and the output says which were: the program's committed
// private memory (everywhere); under Wine the resident memory of its Linux
// process, unless that process is an emulator, whose own caches grow; its
// top-level windows; and its USER and GDI objects where GetGuiResources
// reports them (Windows does; Wine does not, and a "report:" line says
// so). The same objects are counted over a thousand paints of the shown
// window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../e2e/driver.h"
#include "../suite_lines.h"

namespace {

// How often a run says how far it has come, so that a long run on a slow
// machine is not taken for a hang.
const int PROGRESS_EVERY = 100;

const int WARM_BOX = 50;
const int LAST_BOX = 1000;
// Committed memory did not move at all over the run (both builds), so a
// leak of 300 bytes per box fails.
const long COMMITTED_MARGIN_KIB = 256;
// Resident memory moves by some pages between two readings of the same
// steady state (up to about 350 KiB seen under wine64). A leak of 2 KiB
// per box, 1.9 MiB by the end, fails. Under the emulated 32-bit Wine it is
// qemu's resident memory, which grows with its translated code: from 0.4
// to 2.1 MiB over the same run, so there it is not compared.
const long RSS_MARGIN_KIB = 1024;

// Committed private memory of the process as its own memory manager sees
// it (what a leak in the program grows, on any platform), summed over its
// address space.
long CommittedPrivateKiB(HANDLE process)
{
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (ULONG_PTR at = 0; VirtualQueryEx(process, (LPCVOID)at, &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            total += info.RegionSize;
        ULONG_PTR next = (ULONG_PTR)info.BaseAddress + info.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    return (long)(total / 1024);
}

struct Sample {
    long committedKiB;
    long residentKiB;
    int windows;
    DWORD userObjects;   // 0 when the platform does not report them
    DWORD gdiObjects;
};

Sample Take(const PROCESS_INFORMATION &process, const std::wstring &linuxProcess)
{
    return {CommittedPrivateKiB(process.hProcess), LinuxStatusKiB(linuxProcess, "VmRSS"),
            (int)TopLevelWindows(process.dwProcessId).size(), GetGuiResources(process.hProcess, GR_USEROBJECTS),
            GetGuiResources(process.hProcess, GR_GDIOBJECTS)};
}

// Each figure as it was compared, so that a run on a platform where the
// soak has not run before shows what it saw there.
void Show(const char *figure, const char *step, long atWarm, int warmAt, long atLast, int lastAt,
          const std::string &how)
{
    std::printf("%s: %ld at %s %d, %ld at %s %d; %s\n", figure, atWarm, step, warmAt, atLast, step, lastAt,
                how.c_str());
}

// The program's USER and GDI objects must not grow from the warm sample to
// the last, where the platform counts them; under Wine, which does not
// (0), a report line says that they were not compared.
void ExpectNoObjectsGrow(HANDLE process, const char *step, const Sample &warm, int warmAt, const Sample &last,
                         int lastAt, const std::string &over, DWORD margin)
{
    if (warm.userObjects || warm.gdiObjects) {
        const std::string how = margin ? "may grow by " + std::to_string(margin) : std::string("must not grow");
        Show("USER objects", step, warm.userObjects, warmAt, last.userObjects, lastAt, how);
        Show("GDI objects", step, warm.gdiObjects, warmAt, last.gdiObjects, lastAt, how);
        EXPECT_LE(last.userObjects, warm.userObjects + margin) << "USER objects of the program over " << over;
        EXPECT_LE(last.gdiObjects, warm.gdiObjects + margin) << "GDI objects of the program over " << over;
        return;
    }
    SetLastError(0);
    GetGuiResources(process, GR_USEROBJECTS);
    const std::string error = std::to_string(GetLastError());
    // Windows counts them: a program with a window and a box has some, so
    // 0 there means the counts never arrived.
    if (!WineMajorVersion()) {
        ADD_FAILURE() << "GetGuiResources read 0 USER and 0 GDI objects of the program over " << over
                      << " (error " << error << "): the counts were not read";
        return;
    }
    Report("USER and GDI objects over " + over + ": not compared, as GetGuiResources reads 0 here (error " + error +
           ")");
}

TEST(Soak, AThousandBoxesLeaveNothingBehind)
{
    // Unique on the machine: other prefixes and checkouts run the same
    // program beside this one, and their Windows process ids are these.
    std::string problem;
    const unsigned long self = OwnLinuxProcessId(&problem);
    ASSERT_TRUE(problem.empty()) << "this test's own Linux process was not found: " << problem;
    if (self)
        std::printf("Linux process of this test: %lu\n", self);
    const std::string token = UniqueToken("soak");
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(StartProduct(ProductCommandLine(L"0 s " + std::wstring(token.begin(), token.end())), &process))
        << "error " << GetLastError();
    HWND box = WaitForBox(process.dwProcessId);
    ASSERT_NE(box, nullptr) << "the first box: " << LastWaitSaw();
    // Under Wine the program is also a Linux process, seen through Z:.
    std::wstring linuxProcess;
    if (WineMajorVersion()) {
        LinuxProcess found = FindLinuxProcess(token);
        ASSERT_FALSE(found.path.empty()) << found.problem;
        linuxProcess = found.path;
        const std::string line = LinuxCommandLine(linuxProcess);
        std::printf("Linux process of the program: %s: %s\n", Printable(linuxProcess).c_str(), line.c_str());
        // Where this test runs on an emulated processor, so does the
        // program: what was found must be the emulator running it.
        const bool emulated = RunsOnEmulator();
        ASSERT_EQ(IsEmulator(linuxProcess), emulated)
            << (emulated ? "this test runs under qemu, but the Linux process found is not qemu's: "
                         : "this test runs on the processor, but the Linux process found is an emulator: ")
            << line;
        if (emulated)
            ASSERT_NE(line.find(Printable(ProductPath())), std::string::npos)
                << "the emulator found does not run " << Printable(ProductPath()) << ": " << line;
    }

    Sample warm = {}, last = {};
    for (int shown = 1; shown <= LAST_BOX; ++shown) {
        if (shown == WARM_BOX)
            warm = Take(process, linuxProcess);
        if (shown == LAST_BOX)
            last = Take(process, linuxProcess);
        if (shown == LAST_BOX)
            break;
        PressButton(box, IDOK);
        HWND next = WaitForBox(process.dwProcessId, AnyReminderBox(), box);
        ASSERT_NE(next, nullptr) << "box " << shown + 1 << ": " << LastWaitSaw();
        box = next;
        if (shown % PROGRESS_EVERY == 0)
            ReportProgress("box " + std::to_string(shown) + " of " + std::to_string(LAST_BOX));
    }
    auto show = [](const char *figure, long atWarm, long atLast, const std::string &how) {
        Show(figure, "box", atWarm, WARM_BOX, atLast, LAST_BOX, how);
    };
    show("committed private memory, KiB", warm.committedKiB, last.committedKiB,
         "may grow by " + std::to_string(COMMITTED_MARGIN_KIB) + " KiB");
    EXPECT_GT(warm.committedKiB, 0) << "VirtualQueryEx found no committed memory";
    EXPECT_LE(last.committedKiB - warm.committedKiB, COMMITTED_MARGIN_KIB)
        << "committed memory grew from " << warm.committedKiB << " KiB to " << last.committedKiB << " KiB";
    if (linuxProcess.empty()) {
        std::printf("resident memory: not compared on Windows, where committed memory is what a leak grows\n");
    } else if (IsEmulator(linuxProcess)) {
        show("resident memory of the Linux process (an emulator), KiB", warm.residentKiB, last.residentKiB,
             "not compared: the emulator's own caches grow");
    } else {
        show("resident memory of the Linux process, KiB", warm.residentKiB, last.residentKiB,
             "may grow by " + std::to_string(RSS_MARGIN_KIB) + " KiB");
        EXPECT_GT(warm.residentKiB, 0) << "no VmRSS in " << Printable(linuxProcess) << "\\status";
        EXPECT_LE(last.residentKiB - warm.residentKiB, RSS_MARGIN_KIB)
            << "resident memory grew from " << warm.residentKiB << " KiB to " << last.residentKiB << " KiB";
    }
    show("top-level windows", warm.windows, last.windows, "must stay the same");
    EXPECT_EQ(last.windows, warm.windows) << "top-level windows of the program";
    ExpectNoObjectsGrow(process.hProcess, "box", warm, WARM_BOX, last, LAST_BOX,
                        "boxes " + std::to_string(WARM_BOX) + " to " + std::to_string(LAST_BOX), 0);

    PressButton(box, IDCANCEL);
    EXPECT_EQ(WaitForExit(process), 0u);
    EndProduct(&process);
}

// --- Paints of the shown window ---------------------------------------------

const int WARM_PAINT = 50;
const int LAST_PAINT = 1000;
// A box is answered every so many paints, so that boxes come and go over
// the window while it is painted.
const int PAINTS_PER_BOX = 10;
// A paint that keeps its device context (no EndPaint) holds one more GDI
// object each time: 950 by the end. The system may still fill a cache of
// its own after the warm paints.
const DWORD PAINT_OBJECTS_MARGIN = 16;

// Has the whole window, frame and all, painted again, as the desktop has
// it painted when something moved over it; whether it was, that is,
// whether the program took the paint and emptied the update region that
// RedrawWindow gave it. *pending says whether that region was still there
// when RedrawWindow returned (the program may take the paint first).
bool Repaint(HWND host, bool *pending, std::string *problem)
{
    if (!RedrawWindow(host, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME)) {
        *problem = "RedrawWindow failed with error " + std::to_string(GetLastError());
        return false;
    }
    *pending = GetUpdateRect(host, NULL, FALSE) != 0;
    // WM_PAINT comes once the thread's queue is empty; an answer first
    // shows that the thread takes messages.
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(host, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer)) {
        *problem = "no answer to WM_NULL within 5 s";
        return false;
    }
    for (DWORD start = GetTickCount(); GetUpdateRect(host, NULL, FALSE);) {
        if (GetTickCount() - start > 5000) {
            *problem = "the window was not painted within 5 s: its update region stayed";
            return false;
        }
        Sleep(1);
    }
    return true;
}

// The window shown (as the default handling of a restore shows it) and
// painted a thousand times, with a box answered every ten paints: a paint
// must leave no GDI object behind, and the shown window no USER object.
TEST(Soak, AThousandPaintsOfTheShownWindowLeaveNoObjectsBehind)
{
    PROCESS_INFORMATION process = {};
    // Ended however the test ends, so that no shown window is left.
    struct Ended {
        PROCESS_INFORMATION *process;
        ~Ended() { EndProduct(process); }
    } ended = {&process};
    ASSERT_TRUE(StartProduct(ProductCommandLine(L"0 s \"paint soak\""), &process)) << "error " << GetLastError();
    HWND box = WaitForBox(process.dwProcessId, ReminderBox(L"paint soak"));
    ASSERT_NE(box, nullptr) << "the first box: " << LastWaitSaw();
    HWND host = WaitForHostWindow(process.dwProcessId);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(host, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0)
        << "no answer to SC_RESTORE within 5 s";
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetWindowPos(host, HWND_TOPMOST, work.left, work.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ASSERT_TRUE(IsWindowVisible(host)) << "the window could not be shown";

    Sample warm = {}, last = {};
    int boxes = 1, seenPending = 0;
    for (int paint = 1; paint <= LAST_PAINT; ++paint) {
        std::string problem;
        bool pending = false;
        ASSERT_TRUE(Repaint(host, &pending, &problem)) << "paint " << paint << ": " << problem;
        seenPending += pending;
        if (paint % PROGRESS_EVERY == 0)
            ReportProgress("paint " + std::to_string(paint) + " of " + std::to_string(LAST_PAINT));
        if (paint == WARM_PAINT)
            warm = Take(process, L"");
        if (paint == LAST_PAINT)
            last = Take(process, L"");
        else if (paint % PAINTS_PER_BOX == 0) {
            PressButton(box, IDOK);
            HWND next = WaitForBox(process.dwProcessId, ReminderBox(L"paint soak"), box);
            ASSERT_NE(next, nullptr) << "after OK at paint " << paint << ": " << LastWaitSaw();
            box = next;
            ++boxes;
        }
    }
    std::printf("paints: %d of the shown window, each taken by the program (%d seen waiting for it), with %d "
                "boxes between them\n",
                LAST_PAINT, seenPending, boxes);
    ExpectNoObjectsGrow(process.hProcess, "paint", warm, WARM_PAINT, last, LAST_PAINT,
                        "paints " + std::to_string(WARM_PAINT) + " to " + std::to_string(LAST_PAINT) +
                            " of the shown window",
                        PAINT_OBJECTS_MARGIN);
    EXPECT_TRUE(IsWindowVisible(host)) << "the window was hidden while it was painted";

    PostMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(process), 0u) << "WM_CLOSE after the paints";
}

}  // namespace
