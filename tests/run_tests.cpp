// run_tests.cpp: runs the test programs that lie beside it, one after
// another, and reports each and the total. The one way the tests are run:
// by CTest under each Wine runner, and as it is on Windows.
//
//   run-tests [--slowdown N] [--logs DIR] [SUITE...] [-- ARGUMENTS...]
//
// SUITE is unit_tests, e2e_tests or soak_tests (default: all three, in that
// order), each SUITE.exe beside this program. Each runs in a job of its
// own, with its time limit times N (for a runner that emulates the
// processor), and with no crash dialog: a suite passes when it ends with
// 0; it fails when it ends otherwise, crashes (the exception is named) or
// runs past its limit, and then everything it started is ended with it.
// Its output goes to this program's output and, with --logs, also to
// DIR\SUITE.log; a suite's failed screen checks leave images of what they
// saw in DIR as well (the suites find it in KESTRELVANE_LOGS). ARGUMENTS
// after "--" go to every suite, such as --gtest_filter=....
//
// A skipped test passes, so each suite prints its skips as lines
// "skipped: Suite.Test: why" (tests/skip_lines.cpp); the summary lists
// them again, or says that no test was skipped.
//
// Exit code: 0 when every suite passed, 1 when any did not, 2 for a bad
// command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "process_end.h"
#include "suites.h"   // SUITES: each test program and its time limit

namespace {

struct Result {
    std::wstring suite;
    bool passed;
    std::string verdict;
    double seconds;
    std::vector<std::string> skips;   // "Suite.Test: why"
};

std::wstring Folder()
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L"\\/") + 1);
}

std::string Narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

// Writes to this program's output, as the suites' own output goes there.
void Say(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Copies what the suite writes to this program's output and to its log,
// and keeps its "skipped:" lines.
struct Copy {
    HANDLE pipe;
    HANDLE log;
    std::string line;   // the last line, while it is incomplete
    std::vector<std::string> *skips;
};

void KeepSkip(Copy *copy)
{
    static const char PREFIX[] = "skipped: ";
    std::string &line = copy->line;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.compare(0, sizeof PREFIX - 1, PREFIX) == 0)
        copy->skips->push_back(line.substr(sizeof PREFIX - 1));
    line.clear();
}

DWORD WINAPI CopyOutput(LPVOID parameter)
{
    Copy *copy = static_cast<Copy *>(parameter);
    char buffer[4096];
    DWORD got, written;
    while (ReadFile(copy->pipe, buffer, sizeof buffer, &got, NULL) && got) {
        std::fwrite(buffer, 1, got, stdout);
        std::fflush(stdout);
        if (copy->log != INVALID_HANDLE_VALUE)
            WriteFile(copy->log, buffer, got, &written, NULL);
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n')
                KeepSkip(copy);
            else
                copy->line += buffer[i];
        }
    }
    KeepSkip(copy);
    return 0;
}

Result RunSuite(const std::wstring &suite, DWORD limitSeconds, const std::wstring &arguments, const std::wstring &logs)
{
    Result result = {suite, false, "", 0, {}};
    std::wstring path = Folder() + suite + L".exe";
    std::wstring line = L"\"" + path + L"\"" + arguments;

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    HANDLE job = CreateEndingJob();
    if (!job || !CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        result.verdict = "could not be started: no job or pipe (error " + std::to_string(GetLastError()) + ")";
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    Copy copy = {readEnd, INVALID_HANDLE_VALUE, "", &result.skips};
    if (!logs.empty())
        copy.log = CreateFileW((logs + L"\\" + suite + L".log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL,
                               CREATE_ALWAYS, 0, NULL);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    DWORD start = GetTickCount();
    // Suspended until it is in the job, so that nothing it starts escapes.
    BOOL started = CreateProcessW(path.c_str(), &line[0], NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup,
                                  &process);
    DWORD error = GetLastError();
    CloseHandle(writeEnd);
    if (!started || !AssignProcessToJobObject(job, process.hProcess)) {
        if (started)
            error = GetLastError(), TerminateProcess(process.hProcess, 1);
        result.verdict = "could not be started (error " + std::to_string(error) + ")";
    } else {
        HANDLE reader = CreateThread(NULL, 0, CopyOutput, &copy, 0, NULL);
        ResumeThread(process.hThread);
        DWORD waited = WaitForSingleObject(process.hProcess, limitSeconds * 1000);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.hProcess, &code);
        if (waited == WAIT_TIMEOUT)
            result.verdict = "ran past its limit of " + std::to_string(limitSeconds) + " s and was ended, with " +
                             "everything it started";
        else if (code == 0)
            result.passed = true, result.verdict = "passed";
        else
            result.verdict = "ended with exit code " + DescribeExitCode(code);
        // Whatever it left running ends here, and with it the last writer
        // of the pipe.
        TerminateJobObject(job, 1);
        // Should something outside the job still hold it, the read is
        // cancelled, and the copy ends before what it uses is closed.
        if (WaitForSingleObject(reader, 10000) == WAIT_TIMEOUT) {
            CancelSynchronousIo(reader);
            WaitForSingleObject(reader, 10000);
        }
        CloseHandle(reader);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    result.seconds = (GetTickCount() - start) / 1000.0;
    CloseHandle(readEnd);
    CloseHandle(job);
    if (copy.log != INVALID_HANDLE_VALUE)
        CloseHandle(copy.log);
    return result;
}

int Usage()
{
    std::fprintf(stderr, "usage: run-tests [--slowdown N] [--logs DIR] [SUITE...] [-- ARGUMENTS...]\nsuites:");
    for (const Suite &suite : SUITES)
        std::fprintf(stderr, " %ls", suite.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // No crash dialog for this program or the ones it starts, which inherit
    // the mode: a crash must end a test, not wait for someone to click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    DWORD slowdown = 1;
    std::wstring logs, arguments;
    std::vector<const Suite *> chosen;
    for (int i = 1; i < argc; ++i) {
        std::wstring word = argv[i];
        if (word == L"--slowdown" && i + 1 < argc) {
            slowdown = (DWORD)_wtoi(argv[++i]);
            if (!slowdown)
                return Usage();
        } else if (word == L"--logs" && i + 1 < argc) {
            logs = argv[++i];
            CreateDirectoryW(logs.c_str(), NULL);
            // Where the suites leave what a failed check saw, such as the
            // part of the screen it read, as a whole path.
            WCHAR full[MAX_PATH];
            DWORD length = GetFullPathNameW(logs.c_str(), MAX_PATH, full, NULL);
            if (length && length < MAX_PATH)
                SetEnvironmentVariableW(L"KESTRELVANE_LOGS", full);
        } else if (word == L"--") {
            for (++i; i < argc; ++i)
                arguments += std::wstring(L" \"") + argv[i] + L"\"";
        } else {
            const Suite *found = nullptr;
            for (const Suite &suite : SUITES) {
                if (word == suite.name)
                    found = &suite;
            }
            if (!found)
                return Usage();
            chosen.push_back(found);
        }
    }
    if (chosen.empty()) {
        for (const Suite &suite : SUITES)
            chosen.push_back(&suite);
    }

    std::vector<Result> results;
    for (const Suite *suite : chosen) {
        DWORD limit = suite->limitSeconds * slowdown;
        Say("run-tests: " + Narrow(suite->name) + ", limit " + std::to_string(limit) + " s\n");
        results.push_back(RunSuite(suite->name, limit, arguments, logs));
        const Result &result = results.back();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", result.seconds);
        Say("run-tests: " + Narrow(result.suite) + " " + result.verdict + " in " + seconds + "\n");
    }

    int passed = 0;
    double total = 0;
    Say("\nrun-tests: summary\n");
    for (const Result &result : results) {
        char line[256];
        std::snprintf(line, sizeof line, "  %-12s %-7s %7.1f s  %s\n", Narrow(result.suite).c_str(),
                      result.passed ? "passed" : "FAILED", result.seconds, result.passed ? "" : result.verdict.c_str());
        Say(line);
        passed += result.passed;
        total += result.seconds;
    }
    char line[128];
    std::snprintf(line, sizeof line, "run-tests: %d of %zu suites passed in %.1f s\n", passed, results.size(), total);
    Say(line);
    // Indented, so that only the suites' own lines start with "skipped:".
    size_t skipped = 0;
    for (const Result &result : results)
        skipped += result.skips.size();
    if (!skipped)
        Say("run-tests: no test was skipped\n");
    else
        Say("run-tests: " + std::to_string(skipped) + (skipped == 1 ? " test was" : " tests were") + " skipped:\n");
    for (const Result &result : results) {
        for (const std::string &skip : result.skips)
            Say("  " + Narrow(result.suite) + ": " + skip + "\n");
    }
    return passed == (int)results.size() ? 0 : 1;
}
