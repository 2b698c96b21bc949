// A long run of the real program: a 0 s reminder answered with OK a
// thousand times must not grow. Compared between box 50 (when the
// platform's own caches have filled) and box 1,000, each where the platform
// lets it be seen, and the output says which were: the program's committed
// private memory (everywhere); under Wine the resident memory of its Linux
// process, unless that process is an emulator, whose own caches grow; its
// top-level windows; and its USER and GDI objects where GetGuiResources
// reports them (Windows does; Wine 8 does not).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../e2e/driver.h"

namespace {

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

TEST(Soak, AThousandBoxesLeaveNothingBehind)
{
    std::string token = "soak-" + std::to_string(GetCurrentProcessId());
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(StartProduct(ProductCommandLine(L"0 s " + std::wstring(token.begin(), token.end())), &process))
        << "error " << GetLastError();
    HWND box = WaitForBox(process.dwProcessId);
    ASSERT_NE(box, nullptr) << "no first box; exit code " << WaitForExit(process, 0);
    // Under Wine the program is also a Linux process, seen through Z:.
    std::wstring linuxProcess;
    if (WineMajorVersion()) {
        linuxProcess = FindLinuxProcess(token);
        ASSERT_FALSE(linuxProcess.empty()) << "no Linux process with " << token << " in its command line";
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
        HWND next = WaitForBox(process.dwProcessId, START_LIMIT_MS, box, 1);
        ASSERT_NE(next, nullptr) << "no box " << shown + 1 << "; exit code " << WaitForExit(process, 0);
        box = next;
    }
    // Each figure as it was compared, so that a run on a platform where
    // the soak has not run before shows what it saw there.
    auto show = [](const char *figure, long atWarm, long atLast, const std::string &how) {
        std::printf("%s: %ld at box %d, %ld at box %d; %s\n", figure, atWarm, WARM_BOX, atLast, LAST_BOX,
                    how.c_str());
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
    if (warm.userObjects || warm.gdiObjects) {
        show("USER objects", warm.userObjects, last.userObjects, "must not grow");
        show("GDI objects", warm.gdiObjects, last.gdiObjects, "must not grow");
        EXPECT_LE(last.userObjects, warm.userObjects) << "USER objects of the program";
        EXPECT_LE(last.gdiObjects, warm.gdiObjects) << "GDI objects of the program";
    } else {
        SetLastError(0);
        GetGuiResources(process.hProcess, GR_USEROBJECTS);
        std::printf("USER and GDI objects: not reported by this platform (GetGuiResources error %lu)\n",
                    (unsigned long)GetLastError());
    }

    PressButton(box, IDCANCEL);
    EXPECT_EQ(WaitForExit(process), 0u);
    EndProduct(&process);
}

}  // namespace
