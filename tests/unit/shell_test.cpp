// The host window's class, resources and window procedure, in-process:
// a menu cannot be read from another process, so the class is checked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/shell.h"
#include "resource.h"

namespace {

std::wstring LoadResourceString(UINT id)
{
    WCHAR buffer[MAX_RESOURCE_STRING] = {};
    int length = LoadStringW(GetModuleHandleW(NULL), id, buffer, MAX_RESOURCE_STRING);
    return std::wstring(buffer, length > 0 ? length : 0);
}

std::wstring MenuText(HMENU menu, UINT position)
{
    WCHAR buffer[64] = {};
    GetMenuStringW(menu, position, buffer, 64, MF_BYPOSITION);
    return buffer;
}

// Registers the class as the program does, once for all tests here.
class HostWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HINSTANCE instance = GetModuleHandleW(NULL);
        LoadStringW(instance, IDS_WINDOW_TITLE, g_windowTitle, MAX_RESOURCE_STRING);
        LoadStringW(instance, IDS_WINDOW_CLASS, g_windowClass, MAX_RESOURCE_STRING);
        RegisterHostWindowClass(instance);
    }
    HWND Create()
    {
        return CreateWindowExW(0, g_windowClass, g_windowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                               CW_USEDEFAULT, 0, NULL, NULL, GetModuleHandleW(NULL), NULL);
    }
    // The wParam of a WM_QUIT waiting in this thread's queue, or -1.
    static long long TakeQuit()
    {
        MSG msg;
        if (PeekMessageW(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE))
            return (long long)msg.wParam;
        return -1;
    }
    // Sends the message to a new window, shown first when asked: it must
    // answer 0, and end the program (the window destroyed, the quit message
    // posted with 0) exactly when `ends`.
    void ExpectAnswerAndEnd(UINT message, WPARAM wParam, LPARAM lParam, bool shown, bool ends,
                            const std::string &what)
    {
        HWND hwnd = Create();
        ASSERT_NE(hwnd, nullptr) << what;
        if (shown)
            ShowWindow(hwnd, SW_SHOWNA);
        EXPECT_EQ(SendMessageW(hwnd, message, wParam, lParam), 0) << what;
        EXPECT_EQ(!IsWindow(hwnd), ends) << what;
        EXPECT_EQ(TakeQuit(), ends ? 0 : -1) << what;
        if (IsWindow(hwnd)) {
            DestroyWindow(hwnd);
            TakeQuit();
        }
    }
};

TEST(Resources, StringsAndIcons)
{
    EXPECT_EQ(LoadResourceString(IDS_WINDOW_TITLE), L"Kestrelvane");
    EXPECT_EQ(LoadResourceString(IDS_WINDOW_CLASS), L"KESTRELVANE");
    EXPECT_NE(LoadIconW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDI_APP_ICON)), nullptr);
    EXPECT_EQ(LoadIconW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDI_APP_ICON_SMALL)), nullptr)
        << "there is no icon 108: the small icon is derived from the large one";
}

TEST_F(HostWindow, ClassIsRegisteredWithItsFields)
{
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSEXW info = {};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetClassInfoExW(instance, L"KESTRELVANE", &info)) << "error " << GetLastError();
    EXPECT_EQ(info.style, (UINT)(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(info.lpfnWndProc, &HostWindowProc);
    EXPECT_EQ(info.cbClsExtra, 0);
    EXPECT_EQ(info.cbWndExtra, 0);
    EXPECT_EQ(info.hInstance, instance);
    EXPECT_EQ(info.hIcon, LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON)));
    EXPECT_EQ(info.hCursor, LoadCursorW(NULL, IDC_ARROW));
    EXPECT_EQ(info.hbrBackground, (HBRUSH)(COLOR_WINDOW + 1));
    EXPECT_EQ(info.lpszMenuName, MAKEINTRESOURCEW(IDR_HOST_MENU));
}

TEST_F(HostWindow, ClassMenuHoldsFileExit)
{
    HMENU menu = LoadMenuW(GetModuleHandleW(NULL), MAKEINTRESOURCEW(IDR_HOST_MENU));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(MenuText(menu, 0), L"&File");
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(GetMenuItemCount(file), 1);
    EXPECT_EQ(MenuText(file, 0), L"E&xit");
    EXPECT_EQ(GetMenuItemID(file, 0), (UINT)IDM_FILE_EXIT);
    DestroyMenu(menu);
}

// Whether the program keeps its window hidden is for the end-to-end tests,
// which look at the real program's window.
TEST_F(HostWindow, WindowHasTitleAndClassMenu)
{
    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr) << "error " << GetLastError();
    WCHAR title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    EXPECT_STREQ(title, L"Kestrelvane");
    EXPECT_NE(GetMenu(hwnd), nullptr) << "the class menu should apply";
    DestroyWindow(hwnd);
    TakeQuit();
}

struct CommandCase {
    WPARAM wParam;
    LPARAM lParam;
    bool ends;
};

TEST_F(HostWindow, ExitCommandEndsWhateverTheHighWordOtherCommandsDoNot)
{
    const CommandCase cases[] = {
        {MAKEWPARAM(IDM_FILE_EXIT, 0), 0, true},
        {MAKEWPARAM(IDM_FILE_EXIT, 1), 0, true},
        {MAKEWPARAM(IDM_FILE_EXIT, BN_CLICKED), 0x1234, true},
        {MAKEWPARAM(IDM_FILE_EXIT, 0xFFFF), -1, true},
        {MAKEWPARAM(104, 0), 0, false},
        {MAKEWPARAM(106, 0), 0, false},
        {MAKEWPARAM(IDM_FILE_EXIT | 0x100, 0), 0, false},
        {((WPARAM)1 << (sizeof(WPARAM) * 8 - 1)) | IDM_FILE_EXIT, 0, true},
        {MAKEWPARAM(0, IDM_FILE_EXIT), 0, false},
    };
    for (const CommandCase &c : cases) {
        char what[48];
        std::snprintf(what, sizeof what, "wParam 0x%llx", (unsigned long long)c.wParam);
        ExpectAnswerAndEnd(WM_COMMAND, c.wParam, c.lParam, false, c.ends, what);
    }
}

TEST_F(HostWindow, CloseDestroysAndPostsQuitZero)
{
    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(SendMessageW(hwnd, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(TakeQuit(), 0);
}

// One mouse message as the frame of a shown window gets it, without mouse
// capture: the hit-test code of the part under the mouse in wParam.
struct MouseStep {
    UINT message;
    WPARAM hit;
    bool toOther;   // to a second window of the class instead
};

struct ClickCase {
    const char *name;
    MouseStep steps[4];   // up to the first with message 0
    bool ends;
};

// The close button closes the window on a click: the left button pressed
// on it and released on it, with the mouse never off it between. A release
// there that ends a press anywhere else, or no press at all, does nothing.
// A double click on the icon closes the window, as it closes any window.
TEST_F(HostWindow, ClickOnTheCloseButtonClosesIt)
{
    const ClickCase cases[] = {
        {"press and release on the close button", {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}, true},
        {"double click and release on the close button",
         {{WM_NCLBUTTONDBLCLK, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}, true},
        {"press, move over the close button, release",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCMOUSEMOVE, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}, true},
        {"release on the close button with no press first", {{WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the caption, dragged onto the close button, released there",
         {{WM_NCLBUTTONDOWN, HTCAPTION}, {WM_NCMOUSEMOVE, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the close button, released on the caption, then a lone release on the button",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCLBUTTONUP, HTCAPTION}, {WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the close button, moved onto the caption and back, released",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCMOUSEMOVE, HTCAPTION}, {WM_NCMOUSEMOVE, HTCLOSE},
          {WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the close button, the mouse leaves the window, a release on the button later",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCMOUSELEAVE, 0}, {WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the close button, a right release there, then a left one",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCRBUTTONUP, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}, false},
        {"press on the close button, released on another window's close button",
         {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE, true}}, false},
        {"right press and release on the close button", {{WM_NCRBUTTONDOWN, HTCLOSE}, {WM_NCRBUTTONUP, HTCLOSE}},
         false},
        {"middle press and release on the close button", {{WM_NCMBUTTONDOWN, HTCLOSE}, {WM_NCMBUTTONUP, HTCLOSE}},
         false},
        {"press and release on the minimise button", {{WM_NCLBUTTONDOWN, HTMINBUTTON}, {WM_NCLBUTTONUP, HTMINBUTTON}},
         false},
        {"press and release on the maximise button", {{WM_NCLBUTTONDOWN, HTMAXBUTTON}, {WM_NCLBUTTONUP, HTMAXBUTTON}},
         false},
        {"press and release on the system menu icon", {{WM_NCLBUTTONDOWN, HTSYSMENU}, {WM_NCLBUTTONUP, HTSYSMENU}},
         false},
        {"double click on the system menu icon",
         {{WM_NCLBUTTONDOWN, HTSYSMENU}, {WM_NCLBUTTONUP, HTSYSMENU}, {WM_NCLBUTTONDBLCLK, HTSYSMENU},
          {WM_NCLBUTTONUP, HTSYSMENU}},
         true},
    };
    for (const ClickCase &c : cases) {
        // Shown, as only a shown window can be clicked.
        HWND windows[2] = {Create(), Create()};
        ASSERT_NE(windows[0], nullptr) << c.name;
        ASSERT_NE(windows[1], nullptr) << c.name;
        for (HWND hwnd : windows)
            ShowWindow(hwnd, SW_SHOWNA);
        for (const MouseStep &step : c.steps) {
            if (!step.message)
                break;
            // The screen point does not matter: the window reads the code.
            SendMessageW(windows[step.toOther], step.message, step.hit, MAKELPARAM(10, 10));
        }
        EXPECT_EQ(!IsWindow(windows[0]), c.ends) << c.name;
        EXPECT_TRUE(IsWindow(windows[1])) << c.name << ": the other window closed";
        EXPECT_EQ(TakeQuit(), c.ends ? 0 : -1) << c.name;
        for (HWND hwnd : windows) {
            if (IsWindow(hwnd))
                DestroyWindow(hwnd);
        }
        TakeQuit();
    }
}

TEST_F(HostWindow, PaintValidatesWithoutDrawing)
{
    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    // Only a visible window has an update region to validate.
    ShowWindow(hwnd, SW_SHOWNA);
    InvalidateRect(hwnd, NULL, FALSE);
    RECT before;
    ASSERT_TRUE(GetUpdateRect(hwnd, &before, FALSE)) << "nothing to paint after InvalidateRect";
    EXPECT_EQ(SendMessageW(hwnd, WM_PAINT, 0, 0), 0);
    RECT update;
    EXPECT_FALSE(GetUpdateRect(hwnd, &update, FALSE)) << "WM_PAINT should leave nothing to paint";
    DestroyWindow(hwnd);
    TakeQuit();
}

}  // namespace
