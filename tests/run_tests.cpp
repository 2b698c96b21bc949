// run_tests.cpp: runs the test programs that lie beside it, one after
// another, and reports each and the total. The one way the tests are run:
// by CTest under each Wine runner, and as it is on Windows.
//
//   run-tests [--slowdown N] [--logs DIR] [SUITE...] [-- ARGUMENTS...]
//
// SUITE is unit_tests, e2e_tests or soak_tests (default: all three, in that
// order), each SUITE.exe beside this program. Each runs in a job of its
// own with no crash dialog: a suite passes when it ends with 0 after
// running at least one test; it fails when it ends otherwise, crashes (the
// exception is named), runs no test, or hangs, and then everything it
// started is ended with it.
//
// A hang is told from a slow machine by progress, not by a total time:
// every suite prints a line when a test starts and ends, and a long test
// says how far it has come (suite_lines.h). A suite that goes longer than
// its quiet limit without such a line (times N, for a runner that
// emulates the processor) has hung, and the verdict names the test it hung
// in. However slow the machine, a suite that moves on is never ended.
//
// Its output goes to this program's output and, with --logs, also to
// DIR\SUITE.log; a suite's failed screen checks leave images of what they
// saw in DIR as well (the suites find it in KESTRELVANE_LOGS). ARGUMENTS
// after "--" go to every suite, such as --gtest_filter=....
//
// A skipped test passes, so each suite prints its skips as lines
// "skipped: Suite.Test: why"; the summary lists them again, or says that
// no test was skipped.
//
// Exit code: 0 when every suite passed, 1 when any did not, 2 for a bad
// command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "process_end.h"
#include "suites.h"   // SUITES: each test program and its quiet limit

namespace {

struct Result {
    std::wstring suite;
    bool passed;
    std::string verdict;
    double seconds;
    std::vector<std::string> skips;   // "Suite.Test: why"
    // The longest the suite went without a progress line, and where.
    double longestQuiet;
    std::string longestQuietWhere;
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

// What the suite's progress lines have told so far. The thread that copies
// the output writes it; the one that waits for the suite reads it.
struct Progress {
    CRITICAL_SECTION lock;
    ULONGLONG last;            // when the last progress line came
    std::string running;       // the test that started and has not ended
    ULONGLONG runningSince;
    std::string lastEnded;     // the last test that ended
    std::string lastWord;      // the running test's last "progress: T: what"
    int started;               // tests started
    ULONGLONG longestQuiet;
    std::string longestQuietWhere;
};

// Where the suite is, in words: "in Suite.Test", "after Suite.Test
// ended", "before its first test"; in full, also when the test began and
// what it last said it was doing.
std::string Where(const Progress &progress, ULONGLONG now, bool full)
{
    if (!progress.running.empty()) {
        std::string where = "in " + progress.running;
        if (full) {
            where += ", which began " + std::to_string((now - progress.runningSince) / 1000) + " s before";
            if (!progress.lastWord.empty())
                where += " and last said \"" + progress.lastWord + "\"";
        }
        return where;
    }
    if (!progress.lastEnded.empty())
        return "after " + progress.lastEnded + " ended";
    return "before its first test";
}

// Keeps the longest stretch without progress that ends now.
void NoteQuiet(Progress *progress, ULONGLONG now)
{
    if (now - progress->last > progress->longestQuiet) {
        progress->longestQuiet = now - progress->last;
        progress->longestQuietWhere = Where(*progress, now, false);
    }
}

// Takes one line of the suite's output: "progress: Suite.Test started",
// "progress: Suite.Test ended", "progress: Suite.Test: what" (a long test
// moving on). Called with the lock held.
void TakeProgress(Progress *progress, const std::string &line)
{
    static const char PREFIX[] = "progress: ";
    if (line.compare(0, sizeof PREFIX - 1, PREFIX) != 0)
        return;
    const std::string text = line.substr(sizeof PREFIX - 1);
    const ULONGLONG now = GetTickCount64();
    NoteQuiet(progress, now);
    progress->last = now;
    const size_t colon = text.find(": ");
    auto endsWith = [&](const std::string &end) {
        return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    if (colon != std::string::npos) {
        progress->lastWord = text.substr(colon + 2);
    } else if (endsWith(" started")) {
        progress->running = text.substr(0, text.size() - 8);
        progress->runningSince = now;
        progress->lastWord.clear();
        ++progress->started;
    } else if (endsWith(" ended")) {
        progress->lastEnded = text.substr(0, text.size() - 6);
        progress->running.clear();
        progress->lastWord.clear();
    }
}

// Copies what the suite writes to this program's output and to its log,
// keeps its "skipped:" lines and follows its progress lines.
struct Copy {
    HANDLE pipe;
    HANDLE log;
    std::string line;   // the last line, while it is incomplete
    std::vector<std::string> *skips;
    Progress *progress;
};

void TakeLine(Copy *copy)
{
    static const char SKIPPED[] = "skipped: ";
    std::string &line = copy->line;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.compare(0, sizeof SKIPPED - 1, SKIPPED) == 0)
        copy->skips->push_back(line.substr(sizeof SKIPPED - 1));
    EnterCriticalSection(&copy->progress->lock);
    TakeProgress(copy->progress, line);
    LeaveCriticalSection(&copy->progress->lock);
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
                TakeLine(copy);
            else
                copy->line += buffer[i];
        }
    }
    TakeLine(copy);
    return 0;
}

Result RunSuite(const std::wstring &suite, DWORD quietSeconds, const std::wstring &arguments, const std::wstring &logs,
                bool listing)
{
    Result result = {suite, false, "", 0, {}, 0, ""};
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
    Progress progress = {};
    InitializeCriticalSection(&progress.lock);
    Copy copy = {readEnd, INVALID_HANDLE_VALUE, "", &result.skips, &progress};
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
    const ULONGLONG start = GetTickCount64();
    progress.last = start;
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
        // Looks every second whether the suite ended or has gone quiet for
        // too long.
        std::string hang;
        while (WaitForSingleObject(process.hProcess, 1000) == WAIT_TIMEOUT) {
            EnterCriticalSection(&progress.lock);
            const ULONGLONG now = GetTickCount64();
            if (now - progress.last >= quietSeconds * 1000ull)
                hang = "made no progress for " + std::to_string(quietSeconds) + " s " + Where(progress, now, true) +
                       ", and was ended, with everything it started";
            LeaveCriticalSection(&progress.lock);
            if (!hang.empty())
                break;
        }
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.hProcess, &code);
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
        // The quiet stretch at the end counts too.
        NoteQuiet(&progress, GetTickCount64());
        if (!hang.empty())
            result.verdict = hang;
        else if (code != 0)
            result.verdict = "ended with exit code " + DescribeExitCode(code);
        else if (!progress.started && !listing)
            result.verdict = "ran no test (does a --gtest_filter match none of its tests?)";
        else
            result.passed = true, result.verdict = "passed";
        result.longestQuiet = progress.longestQuiet / 1000.0;
        result.longestQuietWhere = progress.longestQuietWhere;
    }
    result.seconds = (GetTickCount64() - start) / 1000.0;
    CloseHandle(readEnd);
    CloseHandle(job);
    if (copy.log != INVALID_HANDLE_VALUE)
        CloseHandle(copy.log);
    DeleteCriticalSection(&progress.lock);
    return result;
}

// " ARGUMENT", quoted so that the suite's C runtime reads it back as it
// was: each quote escaped, and the backslashes before a quote, or before
// the closing one, doubled.
std::wstring Quoted(const std::wstring &argument)
{
    std::wstring quoted = L" \"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L'"';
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
                arguments += Quoted(argv[i]);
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
    // More ARGUMENTS, one a line, from whoever started this program through
    // others that take none of their own: scripts/test.sh NAME ARGS, run by
    // CTest under Wine.
    if (DWORD size = GetEnvironmentVariableW(L"KESTRELVANE_SUITE_ARGUMENTS", NULL, 0)) {
        std::wstring more(size, L'\0');
        more.resize(GetEnvironmentVariableW(L"KESTRELVANE_SUITE_ARGUMENTS", &more[0], size));
        for (size_t start = 0; start < more.size();) {
            size_t end = more.find(L'\n', start);
            if (end == std::wstring::npos)
                end = more.size();
            std::wstring argument = more.substr(start, end - start);
            if (!argument.empty() && argument.back() == L'\r')
                argument.pop_back();
            if (!argument.empty())
                arguments += Quoted(argument);
            start = end + 1;
        }
    }
    // A suite asked only to list its tests runs none.
    const bool listing = arguments.find(L"--gtest_list_tests") != std::wstring::npos;

    std::vector<Result> results;
    for (const Suite *suite : chosen) {
        DWORD quiet = suite->quietSeconds * slowdown;
        Say("run-tests: " + Narrow(suite->name) + ", ended if it makes no progress for " + std::to_string(quiet) +
            " s\n");
        results.push_back(RunSuite(suite->name, quiet, arguments, logs, listing));
        const Result &result = results.back();
        char seconds[128];
        if (result.passed) {
            std::snprintf(seconds, sizeof seconds, " in %.1f s; the longest it went without progress was %.1f s, ",
                          result.seconds, result.longestQuiet);
            Say("run-tests: " + Narrow(result.suite) + " passed" + seconds + result.longestQuietWhere + "\n");
        } else {
            std::snprintf(seconds, sizeof seconds, " failed after %.1f s: ", result.seconds);
            Say("run-tests: " + Narrow(result.suite) + seconds + result.verdict + "\n");
        }
    }

    int passed = 0;
    double total = 0;
    Say("\nrun-tests: summary\n");
    for (const Result &result : results) {
        char line[64];
        std::snprintf(line, sizeof line, "  %-12s %-7s %7.1f s", Narrow(result.suite).c_str(),
                      result.passed ? "passed" : "FAILED", result.seconds);
        Say(line + (result.passed ? std::string() : "  " + result.verdict) + "\n");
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
