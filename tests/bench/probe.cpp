// probe.cpp: the benchmark's measuring end inside Wine. Starts one program,
// finds its box and presses its buttons, timing with the performance
// counter, and prints one line per event. The Linux side reads those lines
// and answers on standard input when it has taken its own readings.
// On a machine with Windows alone, its table mode (table.cpp) measures
// everything itself:
//
//   probe table [--starts N] [--idle-rounds N] [--overshoot-rounds N]
//                                   the product against the bare baseline
//                                   beside the probe, a Markdown table
//
//   probe latency EXE ARGS          "box MS": from CreateProcess to the
//                                   visible box; waits for a line, then Cancel
//   probe overshoot EXE ARGS MS N   N times: OK, then "overshoot MS" (time to
//                                   the next box minus MS); then Cancel
//   probe idle EXE ARGS             OK, "waiting", next box: "box"; waits for
//                                   a line, then Cancel
// Every mode begins with "token WORD", WORD being the first word of the
// program's command line instead of its path (neither program reads it): a
// UniqueToken, by which the Linux side finds the program's Linux process.
// Made here, it is on no other command line, the probe's own included.
// Every mode ends with "exit CODE". Exit code 1 when something did not happen.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "../e2e/driver.h"
#include "probe.h"

static LARGE_INTEGER g_frequency;

double NowMs(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000.0 / g_frequency.QuadPart;
}

static void WaitForLine(void)
{
    char line[64];
    std::fgets(line, sizeof line, stdin);
}

static int Finish(PROCESS_INFORMATION *process, HWND box)
{
    PressButton(box, IDCANCEL);
    std::printf("exit %lu\n", (unsigned long)WaitForExit(*process));
    EndProduct(process);
    return 0;
}

static int Fail(PROCESS_INFORMATION *process, const char *what)
{
    std::printf("failed %s\n", what);
    EndProduct(process);
    return 1;
}

int wmain(int argc, wchar_t **argv)
{
    std::setvbuf(stdout, NULL, _IONBF, 0);
    QueryPerformanceFrequency(&g_frequency);
    if (argc >= 2 && std::wstring(argv[1]) == L"table")
        return RunTable(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: probe latency|overshoot|idle EXE ARGS [MS N]\n"
                             "       probe table [--starts N] [--idle-rounds N] [--overshoot-rounds N]\n");
        return 2;
    }
    std::wstring mode = argv[1], path = argv[2];
    const std::string token = UniqueToken("bench");
    std::printf("token %s\n", token.c_str());
    std::wstring line = L"\"" + std::wstring(token.begin(), token.end()) + L"\" " + argv[3];
    PROCESS_INFORMATION process = {};

    double started = NowMs();
    if (!StartProgram(path, line, &process))
        return Fail(&process, "to start");
    HWND box = WaitForBox(process.dwProcessId, START_LIMIT_MS, NULL, 1);
    double shown = NowMs();
    if (!box)
        return Fail(&process, "to show a box");

    if (mode == L"latency") {
        std::printf("box %.2f\n", shown - started);
        WaitForLine();
    } else if (mode == L"overshoot" && argc == 6) {
        double intervalMs = _wtof(argv[4]);
        for (int i = 0, rounds = _wtoi(argv[5]); i < rounds; ++i) {
            double pressed = NowMs();
            PressButton(box, IDOK);
            HWND next = WaitForBox(process.dwProcessId, (DWORD)intervalMs + START_LIMIT_MS, box, 1);
            if (!next)
                return Fail(&process, "to show the box again");
            std::printf("overshoot %.2f\n", NowMs() - pressed - intervalMs);
            box = next;
        }
    } else if (mode == L"idle") {
        PressButton(box, IDOK);
        std::printf("waiting\n");
        HWND next = WaitForBox(process.dwProcessId, 120000, box, 50);
        if (!next)
            return Fail(&process, "to show the box again");
        box = next;
        std::printf("box\n");
        WaitForLine();
    } else {
        return Fail(&process, "to understand the mode");
    }
    return Finish(&process, box);
}
