// The real program, started as another program would start it and driven
// only through its message box, its hidden window and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "aim.h"
#include "driver.h"
#include "input.h"
#include "screen.h"
#include "../suite_lines.h"

namespace {

const UINT IDM_FILE_EXIT = 105;

class Product : public ::testing::Test {
protected:
    void TearDown() override
    {
        EndProduct(&first);
        EndProduct(&second);
    }
    // Starts the product with these arguments and waits for its first box.
    HWND StartWithBox(const std::wstring &arguments, PROCESS_INFORMATION *process, int show = -1)
    {
        if (!StartProduct(ProductCommandLine(arguments), process, show)) {
            ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
            return NULL;
        }
        HWND box = WaitForBox(process->dwProcessId, BoxFor(arguments));
        EXPECT_NE(box, nullptr) << "started with " << Printable(arguments) << ": " << LastWaitSaw();
        return box;
    }
    // The box a start with these arguments shows: "1 h \"end me\"" says
    // "end me". For the tests' own arguments, whose text is one word or
    // quoted with no quote or backslash inside.
    static BoxLook BoxFor(const std::wstring &arguments)
    {
        std::wstring text = arguments.substr(arguments.find(L' ', arguments.find(L' ') + 1) + 1);
        if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
            text = text.substr(1, text.size() - 2);
        return ReminderBox(text);
    }
    // Shows the hidden window as the default handling of a restore shows
    // it, and puts it above everything at the corner of the work area, so
    // that nothing covers it; false, with a failure added, when it stays
    // hidden.
    bool ShowHostWindow(HWND host)
    {
        DWORD_PTR answer = 0;
        EXPECT_NE(SendMessageTimeoutW(host, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0)
            << "no answer to SC_RESTORE within 5 s";
        RECT work = {};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        EXPECT_TRUE(SetWindowPos(host, HWND_TOPMOST, work.left, work.top, 0, 0,
                                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW))
            << "error " << GetLastError();
        EXPECT_TRUE(IsWindowVisible(host)) << "the window could not be shown";
        return IsWindowVisible(host) != 0;
    }
    // Shows the window as ShowHostWindow does, made width by height first;
    // false, with a failure added, when it cannot. Under Wine 8 the program
    // was seen to hang for good, both its threads waiting on a lock of its
    // own, when its window was resized just after it was shown, and a
    // SetWindowPos that waits for another process's thread has no time
    // limit: the window is resized while hidden, without waiting on it
    // (SWP_ASYNCWINDOWPOS), and the size awaited for ANSWER_LIMIT_MS.
    bool ShowHostWindowSized(HWND host, int width, int height)
    {
        SetWindowPos(host, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        RECT window = {};
        for (DWORD start = GetTickCount();; Sleep(10)) {
            if (GetWindowRect(host, &window) && window.right - window.left == width &&
                window.bottom - window.top == height)
                return ShowHostWindow(host);
            if (!IsWindow(host) || GetTickCount() - start >= ANSWER_LIMIT_MS)
                break;
        }
        if (!IsWindow(host)) {
            ADD_FAILURE() << "the window went while it was being sized";
            return false;
        }
        ADD_FAILURE() << "the window is " << window.right - window.left << " by " << window.bottom - window.top
                      << " after " << ANSWER_LIMIT_MS << " ms, not " << width << " by " << height;
        return false;
    }
    PROCESS_INFORMATION first = {};
    PROCESS_INFORMATION second = {};
};

TEST_F(Product, ShowsTheBoxAtOnceWithTextAndButtons)
{
    HWND box = StartWithBox(L"20 m \"Time for a break\"", &first);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), L"Time for a break");
    HWND ok = GetDlgItem(box, IDOK);
    HWND cancel = GetDlgItem(box, IDCANCEL);
    ASSERT_NE(ok, nullptr) << "no OK button";
    ASSERT_NE(cancel, nullptr) << "no Cancel button";
    EXPECT_EQ(WindowText(ok), L"OK");
    EXPECT_EQ(WindowText(cancel), L"Cancel");
    EXPECT_EQ(GetDlgItem(box, IDYES), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDABORT), nullptr);
    // A plain box: no icon, and so none of the sounds that come with one.
    // The box's icon is its static control of type SS_ICON, found by type
    // rather than by id (Wine's is 1088, there even when it shows none); it
    // must be missing or show none.
    HWND icon = BoxIconControl(box);
    DWORD_PTR shown = 0;
    if (icon)
        EXPECT_NE(SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &shown), 0)
            << "no answer to STM_GETICON within 5 s";
    EXPECT_EQ(shown, 0u) << "the reminder box shows an icon: its icon control (id " << GetDlgCtrlID(icon)
                         << ") answered STM_GETICON with 0x" << std::hex << shown;
}

TEST_F(Product, OkWithZeroIntervalShowsTheBoxAgainAtOnce)
{
    HWND box = StartWithBox(L"0 s again", &first);
    ASSERT_NE(box, nullptr);
    for (int round = 0; round < 3; ++round) {
        PressButton(box, IDOK);
        HWND next = WaitForBox(first.dwProcessId, ReminderBox(L"again"), box);
        ASSERT_NE(next, nullptr) << "after OK in round " << round << ": " << LastWaitSaw();
        EXPECT_EQ(BoxText(next), L"again");
        box = next;
    }
    EXPECT_EQ(WaitForExit(first, 0), (DWORD)STILL_ACTIVE);
}

TEST_F(Product, OkWaitsTheIntervalBeforeTheNextBox)
{
    HWND box = StartWithBox(L"1 s \"one second\"", &first);
    ASSERT_NE(box, nullptr);
    DWORD pressed = GetTickCount();
    PressButton(box, IDOK);
    HWND next = WaitForBox(first.dwProcessId, ReminderBox(L"one second"), box);
    DWORD elapsed = GetTickCount() - pressed;
    ASSERT_NE(next, nullptr) << "after OK: " << LastWaitSaw();
    EXPECT_GE(elapsed, 950u) << "the next box came after " << elapsed << " ms, before the 1 s interval";
    EXPECT_FALSE(IsWindow(box)) << "the first box should be gone: never more than one";
}

TEST_F(Product, CancelEscapeAndCloseEndTheProcessWithZero)
{
    // Each as it reaches the box, posted, so that none needs the focus.
    struct Way {
        const char *name;
        UINT message;
        WPARAM wParam;
    };
    const Way ways[] = {
        {"Cancel button", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
        {"Escape key", WM_KEYDOWN, VK_ESCAPE},
        {"close button", WM_SYSCOMMAND, SC_CLOSE},
    };
    for (const Way &way : ways) {
        ReportProgress(way.name);
        PROCESS_INFORMATION process = {};
        HWND box = StartWithBox(L"1 h bye", &process);
        if (box) {
            PostMessageW(box, way.message, way.wParam, 0);
            EXPECT_EQ(WaitForExit(process), 0u) << way.name;
            EXPECT_FALSE(IsWindow(box)) << way.name << " left the box behind";
        }
        EndProduct(&process);
    }
}

// The show values a start can ask for: a shortcut's "Run" choice (normal,
// minimised, maximised), start /min and /max, a script's hidden start.
struct ShowCase {
    int show;   // -1: the start asks for none
    const char *name;
    // Minimised, maximised or hidden: Windows may give the first box that
    // show value instead of its own, and what it does is reported, not
    // required.
    bool reportOnly;
};

// The box as a user sees it.
std::string BoxState(HWND box)
{
    if (!IsWindow(box))
        return "gone";
    if (!IsWindowVisible(box))
        return "hidden";
    if (IsIconic(box))
        return "minimised";
    if (IsZoomed(box))
        return "maximised";
    return "shown";
}

// How long the box's state must stay the same to count as settled, and how
// long it may take in all.
const DWORD SETTLE_MS = 500;
const DWORD SETTLE_LIMIT_MS = 5000;

// The box's state once the system is done with it. A box is made hidden
// and shown when its thread's dialog loop first finds nothing to do, so
// the state is read only after that thread has answered two messages sent
// to it, and then until it has stayed the same for SETTLE_MS. Empty when it
// never settles; *seen holds each state seen and when, for messages.
std::string SettledBoxState(HWND box, std::string *seen)
{
    DWORD start = GetTickCount();
    for (int round = 0; round < 2; ++round)
        SendMessageTimeoutW(box, WM_NULL, 0, 0, SMTO_NORMAL, SETTLE_LIMIT_MS, NULL);
    std::string state, last;
    DWORD since = GetTickCount();
    for (;;) {
        DWORD now = GetTickCount();
        state = BoxState(box);
        if (state != last) {
            *seen += (seen->empty() ? "" : ", ") + state + " at " + std::to_string(now - start) + " ms";
            last = state;
            since = now;
        } else if (now - since >= SETTLE_MS) {
            return state;
        }
        if (now - start >= SETTLE_LIMIT_MS)
            return "";
        Sleep(25);
    }
}

// The window stays hidden whatever the start asks for; the first box is
// shown, neither minimised nor maximised, unless the start asked for one of
// those or for a hidden window, and then the output says what became of it.
TEST_F(Product, HostWindowStaysHiddenAndTheFirstBoxShowsUnderEachShowValue)
{
    const ShowCase cases[] = {
        {-1, "no show value", false},
        {SW_SHOWNORMAL, "SW_SHOWNORMAL (a shortcut's \"Normal window\")", false},
        {SW_SHOW, "SW_SHOW", false},
        {SW_SHOWNOACTIVATE, "SW_SHOWNOACTIVATE", false},
        {SW_SHOWNA, "SW_SHOWNA", false},
        {SW_RESTORE, "SW_RESTORE", false},
        {SW_SHOWMAXIMIZED, "SW_SHOWMAXIMIZED (a shortcut's \"Maximized\", start /max)", true},
        {SW_SHOWMINNOACTIVE, "SW_SHOWMINNOACTIVE (a shortcut's \"Minimized\", start /min)", true},
        {SW_SHOWMINIMIZED, "SW_SHOWMINIMIZED", true},
        {SW_MINIMIZE, "SW_MINIMIZE", true},
        {SW_HIDE, "SW_HIDE (a script's hidden start)", true},
    };
    for (const ShowCase &c : cases) {
        ReportProgress(c.name);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(StartProduct(ProductCommandLine(L"1 h \"first box\""), &process, c.show))
            << "error " << GetLastError();
        HWND host = WaitForHostWindow(process.dwProcessId);
        ASSERT_NE(host, nullptr) << c.name << ": " << LastWaitSaw();
        EXPECT_EQ(WindowText(host), L"Kestrelvane") << c.name;
        EXPECT_EQ(GetParent(host), nullptr) << c.name;

        // The box in whatever state it came up in: a box minimised or
        // hidden at once is still the box.
        BoxLook look = ReminderBox(L"first box");
        look.hiddenToo = true;
        HWND box = WaitForBox(process.dwProcessId, look);
        ASSERT_NE(box, nullptr) << c.name << ": " << LastWaitSaw();
        std::string seen;
        const std::string state = SettledBoxState(box, &seen);
        if (state.empty())
            ADD_FAILURE() << "the first box never stayed the same for " << SETTLE_MS << " ms within "
                          << SETTLE_LIMIT_MS << " ms, " << c.name << ": " << seen;
        else if (c.reportOnly)
            Report(std::string("started with ") + c.name + ", the first box is " + state);
        else
            EXPECT_EQ(state, "shown") << "the first box, " << c.name << " (" << seen << ")";
        EXPECT_FALSE(IsWindowVisible(host)) << "the hidden window was shown, " << c.name;
        EndProduct(&process);
    }
}

struct EndCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool sent;    // else posted
    bool shown;   // the window made to appear first
};

// Each ends the program with 0 and takes the box along, posted or sent, to
// the hidden window or to one that a restore made appear. The close command
// is what Alt+F4, the taskbar's "Close window" and the system menu's Close
// send a shown window.
TEST_F(Product, ExitCommandAndCloseEndItAndTakeTheBox)
{
    const EndCase cases[] = {
        {"Exit command", WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, 0), 0, false, false},
        {"Exit by accelerator", WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, 1), 0, false, false},
        {"Exit with notification and lParam", WM_COMMAND, MAKEWPARAM(IDM_FILE_EXIT, BN_CLICKED), 0x1234, false,
         false},
        {"WM_CLOSE", WM_CLOSE, 0, 0, false, false},
        {"SC_CLOSE posted to the hidden window", WM_SYSCOMMAND, SC_CLOSE, 0, false, false},
        {"SC_CLOSE sent to the hidden window", WM_SYSCOMMAND, SC_CLOSE, 0, true, false},
        {"SC_CLOSE posted to the shown window", WM_SYSCOMMAND, SC_CLOSE, 0, false, true},
        {"SC_CLOSE sent to the shown window", WM_SYSCOMMAND, SC_CLOSE, 0, true, true},
    };
    for (const EndCase &c : cases) {
        ReportProgress(c.name);
        PROCESS_INFORMATION process = {};
        HWND box = StartWithBox(L"1 h \"end me\"", &process);
        HWND host = WaitForHostWindow(process.dwProcessId);
        if (box && host && (!c.shown || ShowHostWindow(host))) {
            if (c.sent)
                SendMessageTimeoutW(host, c.message, c.wParam, c.lParam, SMTO_NORMAL, ANSWER_LIMIT_MS, NULL);
            else
                PostMessageW(host, c.message, c.wParam, c.lParam);
            EXPECT_EQ(WaitForExit(process), 0u) << c.name;
            EXPECT_FALSE(IsWindow(box)) << c.name << " left the box open";
            EXPECT_FALSE(IsWindow(host)) << c.name << " left the window";
        } else {
            ADD_FAILURE() << c.name << ": box " << box << ", window " << host << "; " << LastWaitSaw();
        }
        EndProduct(&process);
    }
}

// What would start a move, size, menu or tracking loop on a shown window:
// the window is never shown, so none may start one, or WM_CLOSE would
// destroy the window and leave the program running in that loop.
struct LoopCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

TEST_F(Product, FrameAndMenuMessagesLeaveWmCloseWorking)
{
    const LoopCase cases[] = {
        {"size", WM_SYSCOMMAND, SC_SIZE, 0},
        {"move", WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0},
        {"system menu by key", WM_SYSCOMMAND, SC_KEYMENU, ' '},
        {"File menu by key", WM_SYSCOMMAND, SC_KEYMENU, 'f'},
        {"system menu by mouse", WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, 0},
        {"scroll bar", WM_SYSCOMMAND, SC_HSCROLL | HTHSCROLL, 0},
        {"context help", WM_SYSCOMMAND, SC_CONTEXTHELP, 0},
        {"press on the caption", WM_NCLBUTTONDOWN, HTCAPTION, 0},
        {"press on the minimise box", WM_NCLBUTTONDOWN, HTMINBUTTON, 0},
        {"press on the frame", WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, 0},
        {"right press on the caption", WM_NCRBUTTONDOWN, HTCAPTION, 0},
        {"system menu popup", 0x0313, 0, 0},
    };
    for (const LoopCase &c : cases) {
        ReportProgress(c.name);
        PROCESS_INFORMATION process = {};
        HWND box = StartWithBox(L"1 h loops", &process);
        HWND host = WaitForHostWindow(process.dwProcessId);
        if (box && host) {
            // Marked visible first, as WM_SETREDRAW does, where the default
            // handling would go on into its loop.
            PostMessageW(host, WM_SETREDRAW, TRUE, 0);
            PostMessageW(host, c.message, c.wParam, c.lParam);
            PostMessageW(host, WM_CLOSE, 0, 0);
            EXPECT_EQ(WaitForExit(process), 0u) << c.name << " then WM_CLOSE";
            EXPECT_FALSE(IsWindow(host)) << c.name << " left the window";
        } else {
            ADD_FAILURE() << c.name << ": box " << box << ", window " << host << "; " << LastWaitSaw();
        }
        EndProduct(&process);
    }
}

TEST_F(Product, OtherCommandsChangeNothing)
{
    HWND box = StartWithBox(L"1 h stay", &first);
    HWND host = WaitForHostWindow(first.dwProcessId);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    const WPARAM commands[] = {104, 106, MAKEWPARAM(0, IDM_FILE_EXIT), MAKEWPARAM(IDM_FILE_EXIT | 0x100, 0)};
    for (WPARAM command : commands)
        EXPECT_EQ(SendMessageTimeoutW(host, WM_COMMAND, command, 0, SMTO_NORMAL, 5000, NULL), 1) << command;
    EXPECT_EQ(WaitForExit(first, 300), (DWORD)STILL_ACTIVE);
    EXPECT_TRUE(IsWindow(host));
    EXPECT_TRUE(IsWindow(box));
}

TEST_F(Product, QuitPostedToTheMainThreadBecomesTheExitCode)
{
    HWND box = StartWithBox(L"1 h quit", &first);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(WaitForHostWindow(first.dwProcessId), nullptr) << LastWaitSaw();
    ASSERT_TRUE(PostThreadMessageW(first.dwThreadId, WM_QUIT, 7, 0)) << "error " << GetLastError();
    EXPECT_EQ(WaitForExit(first), 7u);
}

TEST_F(Product, TwoCopiesRunSideBySide)
{
    HWND boxA = StartWithBox(L"1 h copy-a", &first);
    HWND boxB = StartWithBox(L"1 h copy-b", &second);
    ASSERT_NE(boxA, nullptr);
    ASSERT_NE(boxB, nullptr);
    HWND hostA = WaitForHostWindow(first.dwProcessId);
    HWND hostB = WaitForHostWindow(second.dwProcessId);
    ASSERT_NE(hostA, nullptr) << LastWaitSaw();
    ASSERT_NE(hostB, nullptr) << LastWaitSaw();
    EXPECT_NE(hostA, hostB);
    EXPECT_EQ(BoxText(boxA), L"copy-a");
    EXPECT_EQ(BoxText(boxB), L"copy-b");

    PostMessageW(hostA, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(first), 0u);
    EXPECT_EQ(WaitForExit(second, 300), (DWORD)STILL_ACTIVE);
    EXPECT_TRUE(IsWindow(boxB));
    EXPECT_EQ(FindBox(second.dwProcessId), boxB);
    PressButton(boxB, IDCANCEL);
    EXPECT_EQ(WaitForExit(second), 0u);
}

// The bell as the program's file carries it (icon 107), then the system's
// default icons, which a window whose class has no icon shows: each drawn
// here at the size of a caption's icon.
std::vector<IconPixels> CaptionIcons(std::string *error)
{
    const int width = GetSystemMetrics(SM_CXSMICON);
    const int height = GetSystemMetrics(SM_CYSMICON);
    std::vector<IconPixels> icons(1);
    HMODULE file = LoadLibraryExW(ProductPath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!file) {
        *error = "cannot open " + Printable(ProductPath()) + ": error " + std::to_string(GetLastError());
        return std::vector<IconPixels>();
    }
    HICON bell = (HICON)LoadImageW(file, MAKEINTRESOURCEW(107), IMAGE_ICON, width, height, 0);
    bool drawn = DrawIconPixels(bell, width, height, "the program's bell", &icons[0]);
    if (!drawn)
        *error = "cannot draw icon 107 of the program's file: error " + std::to_string(GetLastError());
    if (bell)
        DestroyIcon(bell);
    FreeLibrary(file);
    if (!drawn ||
        !AddSystemIcons({{(LPCWSTR)IDI_APPLICATION, "IDI_APPLICATION"}, {(LPCWSTR)IDI_WINLOGO, "IDI_WINLOGO"}},
                        width, height, &icons, error))
        return std::vector<IconPixels>();
    return icons;
}

// The class's icon is the one a shown window carries in its caption, and
// it is the program's bell only when the class was registered with the
// program's own instance. Another process can neither read the class's
// icon nor ask the window for it under Wine, so the test looks at the
// screen, as a user would.
TEST_F(Product, ShownWindowCarriesTheProgramsIcon)
{
    SKIP_UNLESS_SCREEN_CAN_BE_READ("the screen cannot be read here");
    HWND box = StartWithBox(L"1 h \"its icon\"", &first);
    HWND host = WaitForHostWindow(first.dwProcessId);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    std::string error;
    const std::vector<IconPixels> icons = CaptionIcons(&error);
    ASSERT_FALSE(icons.empty()) << error;

    ASSERT_TRUE(ShowHostWindow(host));

    // The caption's left part, wherever the system draws the icon in it:
    // the frame, the caption's height, and room on either side.
    const int frame = GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    Sighting sighting = LookForIcons(
        icons,
        [&]() {
            RECT window = {};
            GetWindowRect(host, &window);
            return RECT{window.left, window.top,
                        std::min(window.right, window.left + 2 * (frame + caption) + icons[0].width),
                        std::min(window.bottom, window.top + 2 * frame + caption)};
        },
        5000);
    if (!SeenClearly(sighting, 0))
        ADD_FAILURE() << "the caption's icon is " << DescribeSighting(sighting, icons) << "; "
                      << SaveSighting(sighting, icons);
    std::printf("caption icon: %s\n", DescribeSighting(sighting, icons).c_str());

    PostMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(first), 0u) << "WM_CLOSE after the window was shown";
    EXPECT_FALSE(IsWindow(host)) << "WM_CLOSE left the shown window";
}

// Another program may show and size the hidden window at any moment, also
// while the first box is still coming up on the other thread: its buttons
// painted, its cursor set. Both threads must go on answering. Nothing here
// waits on the program without a limit, so a program that hangs fails the
// test rather than stopping it.
TEST_F(Product, WindowShownAndSizedAsTheFirstBoxComesUpKeepsBothThreadsAnswering)
{
    // The pointer rests where the box comes up, in the middle of the
    // screen, so that the box's thread sets its cursor as the box appears.
    MouseKept mouse;
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    HWND box = StartWithBox(L"1 h \"shown and sized\"", &first);
    HWND host = WaitForHostWindow(first.dwProcessId);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    ShowWindowAsync(host, SW_SHOWNOACTIVATE);
    SetWindowPos(host, NULL, 0, 0, 480, 320, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);

    const struct {
        const char *name;
        HWND window;
    } threads[] = {{"the window's thread", host}, {"the box's thread", box}};
    for (const auto &thread : threads) {
        DWORD_PTR answer = 0;
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(SendMessageTimeoutW(thread.window, WM_NULL, 0, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, &answer), 0)
                << thread.name << " did not answer WM_NULL within " << ANSWER_LIMIT_MS
                << " ms after the window was shown and sized (error " << GetLastError() << "); exit code "
                << WaitForExit(first, 0);
    }
    RECT window = {};
    for (DWORD start = GetTickCount(); IsWindow(host) && GetTickCount() - start < ANSWER_LIMIT_MS; Sleep(10)) {
        if (IsWindowVisible(host) && GetWindowRect(host, &window) && window.right - window.left == 480 &&
            window.bottom - window.top == 320)
            break;
    }
    ASSERT_TRUE(IsWindow(host)) << "the window went after it was shown and sized; exit code "
                                << WaitForExit(first, 0);
    EXPECT_TRUE(IsWindowVisible(host)) << "the window was not shown";
    EXPECT_EQ(window.right - window.left, 480) << "the window's width";
    EXPECT_EQ(window.bottom - window.top, 320) << "the window's height";
    EXPECT_EQ(FindBox(first.dwProcessId), box) << "the box went";

    PostMessageW(host, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(first), 0u) << "WM_CLOSE after the window was shown and sized";
}

// --- A later box while the user works in another program -------------------

// The window of the program the user works in: this test's own.
LRESULT CALLBACK WorkWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateWorkWindow()
{
    static const ATOM registered = RegisterTestWindowClass(L"KestrelvaneTestWork", WorkWindowProc);
    (void)registered;
    return CreateWindowExW(0, L"KestrelvaneTestWork", L"The user's work", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 160, 120,
                           480, 320, NULL, NULL, GetModuleHandleW(NULL), NULL);
}

// Waits while this thread's window goes on answering (Windows shows a
// window that does not as hung after 5 s), until found() gives a window
// or the time is up; null then.
HWND PumpUntil(const std::function<HWND()> &found, DWORD limitMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        HWND window = found();
        if (window || GetTickCount() - start >= limitMs)
            return window;
        Sleep(10);
    }
}

void PumpFor(DWORD ms)
{
    PumpUntil([]() -> HWND { return NULL; }, ms);
}

// Gives the window the foreground, as a click on it would; whether it has
// it. Windows lets only the process that had the last input take the
// foreground, and a Shift key pressed and released is such input, and
// does nothing else; *refused says so when the system did not take it.
bool TakeForeground(HWND window, std::string *refused)
{
    SetForegroundWindow(window);
    PumpFor(200);
    if (GetForegroundWindow() != window) {
        INPUT keys[2] = {};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wVk = keys[1].ki.wVk = VK_SHIFT;
        keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
        AllSent(SendInput(2, keys, sizeof keys[0]), 2, "a Shift press and release to take the foreground", refused);
        SetForegroundWindow(window);
        PumpFor(200);
    }
    return GetForegroundWindow() == window;
}

std::string DescribeWindow(HWND window)
{
    if (!window)
        return "no window";
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return Printable(ClassName(window)) + " \"" + Printable(WindowText(window)) + "\" of " +
           (processId == GetCurrentProcessId() ? "the test" : "process " + std::to_string(processId));
}

// Whether `upper` lies above `lower` in the Z order of top-level windows.
bool LiesAbove(HWND upper, HWND lower)
{
    for (HWND window = GetTopWindow(NULL); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (window == upper)
            return true;
        if (window == lower)
            return false;
    }
    return false;
}

// Windows keeps a program in the background from taking the foreground
// from the one the user works in: its new window may stay behind, with
// its taskbar button flashing. Wine has no such rule. What the platform
// does with the box that follows an OK is reported, never failed, and so
// is an input the system refused.
TEST_F(Product, ReportsWhereALaterBoxComesUpWhileTheUserWorksElsewhere)
{
    OwnWindow work(CreateWorkWindow());
    ASSERT_NE(work.window, nullptr) << "error " << GetLastError();
    auto takeForeground = [&](const char *when) {
        std::string refused;
        const bool taken = TakeForeground(work.window, &refused);
        if (!refused.empty())
            Report(std::string("giving the test's own window the foreground ") + when + ": " + refused);
        return taken;
    };
    takeForeground("before the first box");
    ASSERT_TRUE(StartProduct(ProductCommandLine(L"3 s \"while you work\""), &first)) << "error " << GetLastError();
    const BoxLook look = ReminderBox(L"while you work");
    const auto pump = []() { PumpFor(0); };
    HWND box = WaitForBox(first.dwProcessId, look, NULL, START_LIMIT_MS, pump);
    ASSERT_NE(box, nullptr) << "the first box: " << LastWaitSaw();

    // OK, and back to work before the next box is due.
    PressButton(box, IDOK);
    PumpUntil([&]() { return IsWindow(box) ? (HWND)NULL : box; }, START_LIMIT_MS);
    const bool workHadIt = takeForeground("after OK");
    const std::string hadIt = workHadIt ? "had" : "could not take (" + DescribeWindow(GetForegroundWindow()) + " had it)";
    HWND next = WaitForBox(first.dwProcessId, look, box, START_LIMIT_MS + 3000, pump);
    ASSERT_NE(next, nullptr) << "after OK: " << LastWaitSaw();
    // Time for the system to finish showing it.
    PumpFor(1000);

    HWND foreground = GetForegroundWindow();
    Report("the box after OK, while the test's own window " + hadIt + " the foreground: " +
           (foreground == next ? "the box is the foreground window"
                               : "the box is not the foreground window (" + DescribeWindow(foreground) + " is)") +
           ", and it lies " + (LiesAbove(next, work.window) ? "above" : "below") + " the test's window" +
           (IsIconic(next) ? ", minimised" : ""));

    PressButton(next, IDCANCEL);
    EXPECT_EQ(WaitForExit(first), 0u);
}

// --- What a user does with a real mouse and keyboard ------------------------

// The whole screen, saved for a failed check of real input: a sentence
// saying where, or why not.
std::string SaveWholeScreen()
{
    const RECT all = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                      GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    Pixels screen;
    if (!CaptureScreen(all, &screen))
        return "the screen could not be read to save it";
    return SavePixels(screen, "screen");
}

// The box's default button is the one Enter presses: OK, so that a user who
// answers with Enter asks for the next reminder. The box says which it is,
// and the default button is drawn as one (BS_DEFPUSHBUTTON) and the other
// not.
TEST_F(Product, TheBoxsDefaultButtonIsOk)
{
    HWND box = StartWithBox(L"1 h \"default button\"", &first);
    ASSERT_NE(box, nullptr);
    DWORD_PTR answer = 0;
    ASSERT_NE(SendMessageTimeoutW(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, ANSWER_LIMIT_MS, &answer), 0)
        << "no answer to DM_GETDEFID within 5 s";
    EXPECT_EQ(HIWORD(answer), DC_HASDEFID) << "the box has no default button: DM_GETDEFID gave 0x" << std::hex
                                           << answer;
    EXPECT_EQ(LOWORD(answer), IDOK) << "DM_GETDEFID names "
                                    << Printable(WindowText(GetDlgItem(box, LOWORD(answer)))) << " ("
                                    << LOWORD(answer) << ") as the default button, not OK";
    const struct {
        int id;
        const char *name;
        LONG type;
    } buttons[] = {{IDOK, "OK", BS_DEFPUSHBUTTON}, {IDCANCEL, "Cancel", BS_PUSHBUTTON}};
    for (const auto &button : buttons) {
        LONG type = GetWindowLongW(GetDlgItem(box, button.id), GWL_STYLE) & BS_TYPEMASK;
        EXPECT_EQ(type, button.type) << button.name << " is drawn as "
                                     << (type == BS_DEFPUSHBUTTON ? "the default button" : "another button")
                                     << " (button type " << type << ")";
    }
}

// Enter, typed on the keyboard while the box has it, is OK: with a 0 s
// interval the next box follows at once, and the program goes on.
TEST_F(Product, EnterOnTheBoxAsksForTheNextReminder)
{
    SKIP_UNLESS_SCREEN_CAN_BE_READ("no keyboard to type on here");
    HWND box = StartWithBox(L"0 s \"press Enter\"", &first);
    ASSERT_NE(box, nullptr);
    // The keys go to the foreground window; the box keeps its own focus, on
    // its default button, which is what the test is about.
    std::string problem;
    const bool taken = TakeForeground(box, &problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_TRUE(taken) << "the box could not be given the foreground: " << DescribeWindow(GetForegroundWindow())
                       << " has it; " << SaveWholeScreen();
    ASSERT_TRUE(SendKey(VK_RETURN, 0, "Enter pressed on the box", &problem)) << problem;
    ASSERT_TRUE(SendKey(VK_RETURN, KEYEVENTF_KEYUP, "Enter released on the box", &problem)) << problem;
    HWND next = WaitForBox(first.dwProcessId, ReminderBox(L"press Enter"), box);
    EXPECT_NE(next, nullptr) << "after Enter: " << LastWaitSaw() << "; " << SaveWholeScreen();
    EXPECT_EQ(WaitForExit(first, 0), (DWORD)STILL_ACTIVE) << "Enter ended the program";
}

// "x,y", for messages.
std::string At(POINT point)
{
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

// A point on the part of the shown window with this hit-test code, as
// AimAt finds it, where the mouse reaches that window and no other; false,
// with *problem saying why, when it does not.
bool AimUncovered(HWND host, LRESULT hit, Part *part, std::string *problem)
{
    if (!AimAt(host, hit, part, problem))
        return false;
    HWND under = WindowFromPoint(part->screen);
    if (under == host)
        return true;
    *problem = std::string(part->name) + " at " + At(part->screen) + " lies under " + DescribeWindow(under) + "; " +
               SaveWholeScreen();
    return false;
}

// Where a step of a gesture puts the mouse: on the program's window, or on
// the test's own window that counts presses.
struct Place {
    const char *name;
    POINT screen;
    bool counter;
};

enum Action { MOVE_TO, PRESS, RELEASE };

struct Step {
    Action action;
    const Place *place;   // for MOVE_TO
};

// How long the mouse stays off the program's window before it may come
// back: beyond the hover time, when Wine's timer looks whether the mouse
// has left (Windows sees it leave at once).
DWORD AwayMs()
{
    UINT hover = 400;
    SystemParametersInfoW(SPI_GETMOUSEHOVERTIME, 0, &hover, 0);
    return hover + 500;
}

// Performs the gesture, from its first MOVE_TO, with the real mouse, and
// proves each press and release delivered where it was aimed: on the test's
// window by its count; a press on the program's window, which must have
// arrived while the mouse is still there, by two messages sent to it
// after the press and answered, as the show values are read. The mouse
// jumps from point to point: with no capture taken, only where it is
// pressed and released matters, and whether it left the window between;
// each press and release carries its point, as SendMouseButton says why.
// False, with *problem naming the input, when one was not sent or did not
// arrive.
bool Perform(const std::vector<Step> &steps, const PROCESS_INFORMATION &program, HWND host, PressCounter *counter,
             std::string *problem)
{
    const Place *here = NULL;
    for (const Step &step : steps) {
        if (step.action == MOVE_TO) {
            const std::string what = std::string("a move of the mouse to ") + step.place->name + " at " +
                                     At(step.place->screen);
            if (!MoveMouse(step.place->screen, what, problem))
                return false;
            PumpFor(100);
            if (here && !here->counter && step.place->counter)
                PumpFor(AwayMs());
            here = step.place;
            continue;
        }
        const bool press = step.action == PRESS;
        const std::string what = std::string(press ? "a press" : "a release") + " of the left button on " +
                                 here->name + " at " + At(here->screen);
        int *count = press ? &counter->presses : &counter->releases;
        const int before = *count;
        if (!SendMouseButton(here->screen, press ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, what, problem))
            return false;
        PumpFor(100);
        if (here->counter) {
            PumpUntil([&]() { return *count > before ? counter->window : (HWND)NULL; }, ANSWER_LIMIT_MS);
            if (*count == before) {
                *problem = what + " never reached that window within " + std::to_string(ANSWER_LIMIT_MS) + " ms";
                return false;
            }
        } else if (press) {
            for (int round = 0; round < 2; ++round) {
                if (!SendMessageTimeoutW(host, WM_NULL, 0, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, NULL)) {
                    *problem = "after " + what + " the program did not answer WM_NULL within " +
                               std::to_string(ANSWER_LIMIT_MS) + " ms; exit code " +
                               DescribeExitCode(WaitForExit(program, 0));
                    return false;
                }
            }
        }
    }
    return true;
}

// A shown window's close button, clicked with the mouse where the window's
// own hit test puts it, ends the program with 0. A release on the button
// that ends a press made elsewhere is no click on it and leaves the program
// running: a press on the caption dragged onto the button, and a release
// dragged onto the button from the test's window beside it, after a press
// on the button was released there. That one finds a program that misses
// the mouse leaving its window, having no capture to see the release.
TEST_F(Product, ShownWindowsCloseButtonClosesItOnARealClick)
{
    SKIP_UNLESS_SCREEN_CAN_BE_READ("no mouse to click with here");
    MouseKept mouse;
    HWND box = StartWithBox(L"1 h \"close button\"", &first);
    HWND host = WaitForHostWindow(first.dwProcessId);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    // Small enough that the screen has room beside it on any display.
    ASSERT_TRUE(ShowHostWindowSized(host, 480, 320));
    Part caption, close;
    std::string problem;
    ASSERT_TRUE(AimUncovered(host, HTCAPTION, &caption, &problem)) << problem;
    ASSERT_TRUE(AimUncovered(host, HTCLOSE, &close, &problem)) << problem;
    // Beside the window, right of the close button: the window is at the
    // work area's left, so there is room.
    RECT window = {};
    GetWindowRect(host, &window);
    const POINT outside = {window.right + 40, close.screen.y};
    ASSERT_LT(outside.x, GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN))
        << "no room on the screen right of the window at " << window.left << "," << window.top << "-"
        << window.right << "," << window.bottom;
    PressCounter counter;
    ASSERT_TRUE(OpenPressCounter({outside.x - 20, outside.y - 20, outside.x + 20, outside.y + 20}, &counter,
                                 &problem))
        << problem;
    PumpFor(100);
    HWND under = WindowFromPoint(outside);
    ASSERT_EQ(under, counter.window) << "the point beside the window at " << At(outside) << " lies under "
                                     << DescribeWindow(under) << ", not the test's window there; "
                                     << SaveWholeScreen();

    const Place onCaption = {"the caption", caption.screen, false};
    const Place onClose = {"the close button", close.screen, false};
    const Place beside = {"the test's window beside the program's", outside, true};
    struct NoClick {
        const char *name;
        std::vector<Step> steps;
        int presses, releases;   // what the test's window counts of it
    };
    const NoClick noClicks[] = {
        {"a press on the caption, dragged onto the close button and released there",
         {{MOVE_TO, &onCaption}, {PRESS}, {MOVE_TO, &onClose}, {RELEASE}}, 0, 0},
        {"a press on the close button released beside the window, then a press there dragged onto the button "
         "and released on it",
         {{MOVE_TO, &onClose}, {PRESS}, {MOVE_TO, &beside}, {RELEASE}, {PRESS}, {MOVE_TO, &onClose}, {RELEASE}}, 1,
         1},
    };
    for (const NoClick &c : noClicks) {
        counter.presses = counter.releases = 0;
        ASSERT_TRUE(Perform(c.steps, first, host, &counter, &problem)) << c.name << ": " << problem;
        ASSERT_EQ(WaitForExit(first, 1000), (DWORD)STILL_ACTIVE)
            << c.name << " (caption at " << At(caption.screen) << ", close button at " << At(close.screen)
            << ") ended it";
        ASSERT_TRUE(IsWindow(host)) << c.name << " closed the window";
        EXPECT_EQ(counter.presses, c.presses) << "presses on the test's window beside, " << c.name;
        EXPECT_EQ(counter.releases, c.releases) << "releases on the test's window beside, " << c.name;
    }

    ASSERT_TRUE(Perform({{MOVE_TO, &onClose}, {PRESS}, {RELEASE}}, first, host, &counter, &problem))
        << "a click on the close button: " << problem;
    ExitCode code = WaitForExit(first);
    EXPECT_EQ(code, 0u) << "a click on the close button at " << At(close.screen)
                        << (code == STILL_ACTIVE ? "; " + SaveWholeScreen() : "");
    EXPECT_FALSE(IsWindow(host)) << "the click left the window";
    EXPECT_FALSE(IsWindow(box)) << "the click left the box";
}

// A double click on the shown window's icon ends the program with 0, as it
// closes any window: the default handling of the second press there sends
// SC_CLOSE.
TEST_F(Product, ShownWindowsIconClosesItOnARealDoubleClick)
{
    SKIP_UNLESS_SCREEN_CAN_BE_READ("no mouse to click with here");
    MouseKept mouse;
    HWND box = StartWithBox(L"1 h \"double click\"", &first);
    HWND host = WaitForHostWindow(first.dwProcessId);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(host, nullptr) << LastWaitSaw();
    ASSERT_TRUE(ShowHostWindow(host));
    Part icon;
    std::string problem;
    ASSERT_TRUE(AimUncovered(host, HTSYSMENU, &icon, &problem)) << problem;
    const std::string what = "a double click on the system menu icon at " + At(icon.screen);
    ASSERT_TRUE(MoveMouse(icon.screen, "a move of the mouse to the system menu icon", &problem)) << problem;
    PumpFor(100);
    ASSERT_TRUE(SendDoubleClick(icon.screen, what, &problem)) << problem;
    ExitCode code = WaitForExit(first);
    EXPECT_EQ(code, 0u) << what << (code == STILL_ACTIVE ? "; " + SaveWholeScreen() : "");
    EXPECT_FALSE(IsWindow(host)) << what << " left the window";
    EXPECT_FALSE(IsWindow(box)) << what << " left the box";
}

// Runs a command line as a user would type it and returns its exit code.
ExitCode RunCommand(const std::wstring &commandLine)
{
    PROCESS_INFORMATION process = {};
    if (!StartProgram(L"", commandLine, &process)) {
        ADD_FAILURE() << "cannot start " << Printable(commandLine) << ": error " << GetLastError();
        return ExitCode{STILL_ACTIVE};
    }
    ExitCode code = WaitForExit(process);
    EndProduct(&process);
    return code;
}

TEST_F(Product, TaskkillWithoutForceEndsEveryCopyWithZero)
{
    PROCESS_INFORMATION copies[3] = {};
    const wchar_t *texts[] = {L"1 h first", L"1 h second", L"0 s third"};
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(StartWithBox(texts[i], &copies[i]), nullptr) << Printable(texts[i]);

    // As a user would type it: closes each copy's windows, ends none by force.
    EXPECT_EQ(RunCommand(L"taskkill.exe /im Kestrelvane.exe"), 0u) << "taskkill's own exit code";
    // Wine 10's taskkill /im closes only the first process of the name;
    // Windows and Wine 8 close every one. There each copy left is closed
    // on its own, which is the same request to the program.
    const bool closesOnlyTheFirst = WineMajorVersion() >= 10;
    int closedByName = 0;
    for (int i = 0; i < 3; ++i) {
        ExitCode code = WaitForExit(copies[i], closesOnlyTheFirst ? 3000 : EXIT_LIMIT_MS);
        if (code == STILL_ACTIVE && closesOnlyTheFirst) {
            EXPECT_EQ(RunCommand(L"taskkill.exe /pid " + std::to_wstring(copies[i].dwProcessId)), 0u)
                << "taskkill /pid's own exit code";
            code = WaitForExit(copies[i]);
        } else {
            ++closedByName;
        }
        EXPECT_EQ(code, 0u) << Printable(texts[i]);
        EndProduct(&copies[i]);
    }
    if (closedByName < 3)
        std::printf("taskkill /im closed %d of the 3 copies under Wine %s, which closes only the first of a "
                    "name; the others were closed with taskkill /pid\n",
                    closedByName, WineVersion().c_str());
}

// A user logging off or shutting down with reminders open: the program
// neither holds the session up nor asks anything, and ends.
TEST_F(Product, SessionEndNeitherBlocksNorAsks)
{
    ASSERT_NE(StartWithBox(L"1 h \"log off\"", &first), nullptr);
    ASSERT_NE(StartWithBox(L"0 s \"shut down\"", &second), nullptr);
    ASSERT_NE(WaitForHostWindow(first.dwProcessId), nullptr) << LastWaitSaw();
    ASSERT_NE(WaitForHostWindow(second.dwProcessId), nullptr) << LastWaitSaw();
    const std::vector<HWND> before = TopLevelWindows(first.dwProcessId);

    if (WineMajorVersion()) {
        // Wine ends a session as Windows does: it asks every top-level
        // window with WM_QUERYENDSESSION, tells it with WM_ENDSESSION, and
        // ends the processes; it fails when a program says no or hangs.
        EXPECT_EQ(RunCommand(L"wineboot.exe --end-session --shutdown"), 0u)
            << "wineboot's exit code: a program refused or did not answer";
        EXPECT_EQ(WaitForExit(first), 0u);
        EXPECT_EQ(WaitForExit(second), 0u);
        for (const PROCESS_INFORMATION *copy : {&first, &second})
            EXPECT_TRUE(TopLevelWindows(copy->dwProcessId).empty()) << "windows left by " << copy->dwProcessId;
        return;
    }

    // Windows ends a session only for real, so the test sends what it
    // would: the question to each top-level window, then the end.
    std::printf("Windows: the end-session messages are sent by the test; ending the processes afterwards is the "
                "system's part\n");
    for (const PROCESS_INFORMATION *copy : {&first, &second}) {
        for (HWND window : TopLevelWindows(copy->dwProcessId)) {
            DWORD_PTR answer = 0;
            LRESULT answered = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                                   SMTO_ABORTIFHUNG, 5000, &answer);
            EXPECT_NE(answered, 0) << "no answer to WM_QUERYENDSESSION within 5 s from " << Printable(ClassName(window));
            EXPECT_EQ(answer, (DWORD_PTR)TRUE) << Printable(ClassName(window)) << " would hold the session up";
            answered = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                           &answer);
            EXPECT_NE(answered, 0) << "no answer to WM_ENDSESSION within 5 s from " << Printable(ClassName(window));
        }
    }
    // Nothing asks: no window other than those it had (its box may have
    // been answered and come back, with a 0 s interval, so the first copy).
    for (HWND window : TopLevelWindows(first.dwProcessId))
        EXPECT_NE(std::find(before.begin(), before.end(), window), before.end())
            << "a new window: " << Printable(ClassName(window)) << " \"" << Printable(WindowText(window)) << "\"";
}

// Refused command lines, given after the quoted program path unless the
// case says the line is whole.
struct RefusedCase {
    const wchar_t *line;
    bool whole;
};

TEST_F(Product, RefusedCommandLinesEndWithOneAndShowNothing)
{
    const std::wstring path = ProductPath();
    const RefusedCase cases[] = {
        {L"", false}, {L"1 s", false}, {L"1 s a b", false}, {L"1 s hello world", false},
        {L"1 d x", false}, {L"1 x x", false}, {L"1 5 x", false}, {L"1 \"\" x", false},
        {L"1 \" s\" x", false}, {L"1 \xFF53 x", false},
        {L"1194 h x", false}, {L"71583 m x", false}, {L"4294968 s x", false}, {L"-1 s x", false},
        {L"\"unclosed 1 s x", true},
    };
    for (const RefusedCase &c : cases) {
        ReportProgress(Printable(c.line));
        std::wstring line = c.whole ? std::wstring(c.line) : ProductCommandLine(c.line);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(StartProduct(line, &process)) << "error " << GetLastError();
        bool sawWindow = false;
        DWORD start = GetTickCount();
        while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT && GetTickCount() - start < EXIT_LIMIT_MS)
            sawWindow = sawWindow || FindBox(process.dwProcessId) || FindHostWindow(process.dwProcessId);
        EXPECT_EQ(WaitForExit(process, 0), 1u) << "command line: " << Printable(line);
        EXPECT_FALSE(sawWindow) << "a window appeared for: " << Printable(line);
        EndProduct(&process);
    }
}

struct AcceptedCase {
    const wchar_t *line;   // whole command line; %s stands for the quoted path
    const wchar_t *text;
};

TEST_F(Product, OddButValidCommandLinesShowTheirText)
{
    const AcceptedCase cases[] = {
        {L" 0 s blank-first", L"blank-first"},
        {L"%s 0 hours h", L"h"},
        {L"%s 0 Hz hz", L"hz"},
        {L"%s 0 ms minutes", L"minutes"},
        {L"%s 0 s a\u00A0b", L"a\u00A0b"},
        {L"%s \" 0\" s \"say \\\"hi\\\"\"", L"say \"hi\""},
        {L"%s 0 s \"C:\\dir\\\\\"", L"C:\\dir\\"},
        {L"%s 0 s \"a\"\"b\"", L"a\"b"},
        {L"%s 0 s \"abc\\\" d e", L"abc\" d e"},
        {L"%s 0 s \\\\server\\share", L"\\\\server\\share"},
        {L"%s 0 s \"\"", L""},
        {L"%s \u0663 s \u00E9t\u00E9", L"\u00E9t\u00E9"},
    };
    for (const AcceptedCase &c : cases) {
        ReportProgress(Printable(c.line));
        std::wstring line = c.line;
        size_t at = line.find(L"%s");
        if (at != std::wstring::npos)
            line.replace(at, 2, L"\"" + ProductPath() + L"\"");
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(StartProduct(line, &process)) << "error " << GetLastError();
        HWND box = WaitForBox(process.dwProcessId, ReminderBox(c.text));
        EXPECT_NE(box, nullptr) << "command line " << Printable(line) << ": " << LastWaitSaw();
        if (box) {
            EXPECT_EQ(BoxText(box), c.text) << "command line: " << Printable(line) << ", box text: "
                                            << Printable(BoxText(box));
            PressButton(box, IDCANCEL);
            EXPECT_EQ(WaitForExit(process), 0u) << Printable(line);
        }
        EndProduct(&process);
    }
}

}  // namespace
