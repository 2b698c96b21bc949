// screen.cpp: pixels from the screen and icons drawn to compare with them.
#include "screen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// A 32-bit top-down DIB section and a memory DC that holds it.
struct Canvas {
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    // The bitmap the DC was created with, kept so that it can be selected back before the cleanup.
    HGDIOBJ old = NULL;
    // Memory that belongs to the bitmap and goes with it. Stays NULL if the DC or the bitmap could
    // not be made, so users of a Canvas need to check only this.
    DWORD *bits = NULL;
    Canvas(HDC like, int width, int height)
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height puts the top row first, so pixel (x, y) is bits[y * width + x].
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *memory = NULL;
        dc = CreateCompatibleDC(like);
        bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &memory, NULL, 0);
        if (dc && bitmap) {
            old = SelectObject(dc, bitmap);
            bits = static_cast<DWORD *>(memory);
        }
    }
    ~Canvas()
    {
        // The bitmap has to leave the DC first, because GDI does not delete a bitmap that is still
        // selected into one.
        if (old)
            SelectObject(dc, old);
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
    }
};

// The sum over the three colour bytes, 0 to 765, with the top byte ignored. 0x102030 against
// 0x112233 gives 1 + 2 + 3 = 6. Both values must have their channels in the same order.
int ChannelDifference(DWORD a, DWORD b)
{
    return std::abs((int)(a & 0xFF) - (int)(b & 0xFF)) + std::abs((int)((a >> 8) & 0xFF) - (int)((b >> 8) & 0xFF)) +
           std::abs((int)((a >> 16) & 0xFF) - (int)((b >> 16) & 0xFF));
}

// For messages: what is not ASCII becomes '?'.
std::string Narrow(const std::wstring &text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? (char)c : '?';
    return narrow;
}

}  // namespace

bool CaptureScreen(RECT rect, Pixels *out)
{
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // The part outside the virtual screen is cut off, so the result can be smaller than what was
    // asked for, and its first pixel is then the corner of the clipped rectangle. A caller that
    // needs the full size must compare it, as ReadProbe does. Nothing left at all is a failure.
    if (!IntersectRect(&rect, &rect, &screen))
        return false;
    out->width = rect.right - rect.left;
    out->height = rect.bottom - rect.top;
    HDC screenDc = GetDC(NULL);
    if (!screenDc)
        return false;
    bool done = false;
    {
        // The inner block destroys the canvas before the screen DC it was made from is released.
        Canvas canvas(screenDc, out->width, out->height);
        // CAPTUREBLT takes in layered windows that lie on top, which a plain copy may leave out.
        if (canvas.bits && BitBlt(canvas.dc, 0, 0, out->width, out->height, screenDc, rect.left, rect.top,
                                  SRCCOPY | CAPTUREBLT)) {
            // GDI may still be holding drawing calls in a batch; they must be carried out before
            // the bitmap's memory is read directly.
            GdiFlush();
            out->colour.assign(canvas.bits, canvas.bits + out->width * out->height);
            // The top byte of a 32-bit pixel is not part of the colour, so it is cleared to let
            // colours be compared and saved as 0x00RRGGBB.
            for (DWORD &colour : out->colour)
                colour &= 0xFFFFFF;
            done = true;
        }
    }
    ReleaseDC(NULL, screenDc);
    return done;
}

// Finds the opaque pixels by drawing the icon twice, on black and on white: where both give the
// same colour, nothing of the background shows through. Half-transparent red, for instance, comes
// out near 0x800000 on one and 0xFF8080 on the other, and is left out of comparisons because its
// colour on the screen depends on what lies behind it.
bool DrawIconPixels(HICON icon, int width, int height, const std::string &name, IconPixels *out)
{
    if (!icon)
        return false;
    HDC screenDc = GetDC(NULL);
    if (!screenDc)
        return false;
    bool drawn = true;
    std::vector<DWORD> on[2];
    const COLORREF backgrounds[2] = {RGB(0, 0, 0), RGB(255, 255, 255)};
    for (int i = 0; i < 2 && drawn; ++i) {
        Canvas canvas(screenDc, width, height);
        RECT all = {0, 0, width, height};
        HBRUSH brush = CreateSolidBrush(backgrounds[i]);
        // The chain stops at the first step that fails, and the loop condition then skips the
        // second background.
        drawn = canvas.bits && brush && FillRect(canvas.dc, &all, brush) &&
                DrawIconEx(canvas.dc, 0, 0, icon, width, height, 0, NULL, DI_NORMAL);
        if (brush)
            DeleteObject(brush);
        if (drawn) {
            GdiFlush();
            on[i].assign(canvas.bits, canvas.bits + width * height);
        }
    }
    ReleaseDC(NULL, screenDc);
    if (!drawn)
        return false;
    out->name = name;
    out->width = width;
    out->height = height;
    // Pixels that are not opaque keep colour 0 and false, so opaque has to be consulted before
    // colour is used.
    out->colour.assign(width * height, 0);
    out->opaque.assign(width * height, false);
    bool any = false;
    for (int i = 0; i < width * height; ++i) {
        DWORD black = on[0][i] & 0xFFFFFF;
        DWORD white = on[1][i] & 0xFFFFFF;
        if (black == white) {
            out->colour[i] = black;
            out->opaque[i] = true;
            any = true;
        }
    }
    // An icon without one opaque pixel counts as not drawn, since there would be nothing to look
    // for.
    return any;
}

// Tries the icon at each position where it fits whole and returns the smallest mean difference per
// channel, from 0 for an exact match to 255. On a tie the first position wins, that is the topmost
// and then the leftmost.
double BestMatch(const Pixels &screen, const IconPixels &icon, POINT *at)
{
    // The indexes of the opaque pixels are gathered once, so the inner loop, which runs for each
    // position, does not visit the others.
    std::vector<int> covered;
    for (int i = 0; i < icon.width * icon.height; ++i) {
        if (icon.opaque[i])
            covered.push_back(i);
    }
    // The worst possible value stands for no fit at all; *at is then left as it was.
    if (covered.empty() || icon.width > screen.width || icon.height > screen.height)
        return 255;
    long best = -1;
    for (int y = 0; y + icon.height <= screen.height; ++y) {
        for (int x = 0; x + icon.width <= screen.width; ++x) {
            long sum = 0;
            for (int i : covered) {
                // i counts through the icon row by row. With an icon 16 wide, i = 35 is row 2,
                // column 3; tried at x = 10, y = 5 on a capture 100 wide, that is index (5 + 2) *
                // 100 + 10 + 3 = 713.
                DWORD seen = screen.colour[(y + i / icon.width) * screen.width + x + i % icon.width];
                sum += ChannelDifference(seen, icon.colour[i]);
                // The sum can only grow, so a position that has reached the best so far cannot win
                // and is given up early. This keeps the search over a large area affordable.
                if (best >= 0 && sum >= best)
                    break;
            }
            if (best < 0 || sum < best) {
                best = sum;
                if (at)
                    *at = POINT{x, y};
            }
        }
    }
    // Three channels for each compared pixel: a sum of 7680 over 256 pixels is a mean of 10.
    return (double)best / (3.0 * covered.size());
}

bool AddSystemIcons(std::initializer_list<SystemIcon> system, int width, int height,
                    std::vector<IconPixels> *icons, std::string *error)
{
    for (const SystemIcon &each : system) {
        // Added before it is drawn, so after a failure the list ends with an entry that was not
        // filled in, and should not be searched for.
        icons->push_back(IconPixels());
        // LR_SHARED leaves the icon to the system, so it must not be destroyed here. A NULL result
        // needs no check of its own, as DrawIconPixels refuses it.
        HICON icon = (HICON)LoadImageW(NULL, each.id, IMAGE_ICON, width, height, LR_SHARED);
        if (!DrawIconPixels(icon, width, height, each.name, &icons->back())) {
            *error = std::string("cannot draw the system's ") + each.name + ": error " +
                     std::to_string(GetLastError());
            return false;
        }
    }
    return true;
}

// Looks at least once, whatever the limit, then about every 50 ms. The list of icons must not be
// empty, since nearest is used as an index into it. Returning says nothing about success, because
// running out of time ends the loop as well; SeenClearly decides that.
Sighting LookForIcons(const std::vector<IconPixels> &icons, const std::function<RECT()> &where, DWORD limitMs)
{
    Sighting sighting = {std::vector<double>(icons.size(), 255), std::vector<POINT>(icons.size(), POINT()), 0,
                         RECT(), Pixels()};
    for (DWORD start = GetTickCount();; Sleep(50)) {
        // Asked again in each round, so the search follows a window that moves or appears late.
        sighting.part = where();
        Pixels &screen = sighting.screen;
        // Emptied first, so that a failed capture does not leave an older round's image to be
        // saved as the latest.
        screen = Pixels();
        if (CaptureScreen(sighting.part, &screen)) {
            for (size_t i = 0; i < icons.size(); ++i) {
                sighting.differences[i] = BestMatch(screen, icons[i], &sighting.offsets[i]);
                if (sighting.differences[i] < sighting.differences[sighting.nearest])
                    sighting.nearest = i;
            }
        }
        if (sighting.differences[sighting.nearest] < CLEARLY_THERE || GetTickCount() - start > limitMs)
            return sighting;
    }
}

// The difference must be under CLEARLY_THERE and also less than half of every other icon's. 3
// against 7 passes, as 6 is below 7; 4 against 7 does not. Two icons that match equally well are
// both refused, even at 0, so a test cannot mistake one lookalike for the other.
bool SeenClearly(const Sighting &sighting, size_t index)
{
    if (sighting.differences[index] >= CLEARLY_THERE)
        return false;
    for (size_t i = 0; i < sighting.differences.size(); ++i) {
        if (i != index && 2 * sighting.differences[index] >= sighting.differences[i])
            return false;
    }
    return true;
}

// Pairs results and names by index, so icons must be the same list, in the same order, that
// LookForIcons was given.
std::string DescribeSighting(const Sighting &sighting, const std::vector<IconPixels> &icons)
{
    char text[160];
    std::string description =
        sighting.differences[sighting.nearest] < CLEARLY_THERE ? icons[sighting.nearest].name : "none of these";
    std::snprintf(text, sizeof text,
                  "; mean difference per colour channel (0-255) of each where it fits best in (%ld,%ld)-(%ld,%ld): ",
                  sighting.part.left, sighting.part.top, sighting.part.right, sighting.part.bottom);
    description += text;
    for (size_t i = 0; i < icons.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%s %.1f at +%ld+%ld", i ? ", " : "", icons[i].name.c_str(),
                      sighting.differences[i], sighting.offsets[i].x, sighting.offsets[i].y);
        description += text;
    }
    return description;
}

namespace {

std::string ObjectName(HANDLE object)
{
    WCHAR name[128] = {};
    // The size is in bytes and leaves out the last character, which stays zero and ends the
    // string.
    if (!GetUserObjectInformationW(object, UOI_NAME, name, sizeof name - sizeof name[0], NULL))
        return "(unnamed: error " + std::to_string(GetLastError()) + ")";
    return Narrow(name);
}

// The probe: a small window of the test's own, in four colours that come
// out the same at any colour depth of 15 bits or more.
const int PROBE_SIZE = 64;
const COLORREF PROBE_COLOURS[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

LRESULT CALLBACK ProbeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    const int half = PROBE_SIZE / 2;
    for (int quarter = 0; quarter < 4; ++quarter) {
        // Quarters count left to right, then down: quarter % 2 is the column and quarter / 2 the
        // row. Quarter 3 covers (32,32)-(64,64). ReadProbe and ProbeSeen rely on the same order.
        RECT rect = {quarter % 2 * half, quarter / 2 * half, quarter % 2 * half + half, quarter / 2 * half + half};
        HBRUSH brush = CreateSolidBrush(PROBE_COLOURS[quarter]);
        FillRect(dc, &rect, brush);
        DeleteObject(brush);
    }
    EndPaint(hwnd, &paint);
    return 0;
}

// The colour read back in the middle of each quarter of the probe, as
// 0x00RRGGBB; empty when the screen could not be read there.
std::vector<DWORD> ReadProbe(const RECT &at, Pixels *screen)
{
    // A capture clipped at the edge of the screen would put the sample points in the wrong places,
    // so another size counts as unreadable.
    if (!CaptureScreen(at, screen) || screen->width != PROBE_SIZE || screen->height != PROBE_SIZE)
        return {};
    std::vector<DWORD> seen;
    for (int quarter = 0; quarter < 4; ++quarter) {
        // The middle of a quarter is far from its edges: quarter 1 is sampled at (48, 16), quarter
        // 2 at (16, 48).
        int x = quarter % 2 * PROBE_SIZE / 2 + PROBE_SIZE / 4, y = quarter / 2 * PROBE_SIZE / 2 + PROBE_SIZE / 4;
        seen.push_back(screen->colour[y * PROBE_SIZE + x]);
    }
    return seen;
}

bool ProbeSeen(const std::vector<DWORD> &seen)
{
    if (seen.size() != 4)
        return false;
    for (int quarter = 0; quarter < 4; ++quarter) {
        COLORREF c = PROBE_COLOURS[quarter];
        // A COLORREF holds red in its lowest byte, while captured pixels hold blue there, so the
        // channels are put in the captured order before comparing: RGB(255, 0, 0) is 0x0000FF and
        // becomes 0xFF0000.
        DWORD drawn = (DWORD)GetRValue(c) << 16 | (DWORD)GetGValue(c) << 8 | GetBValue(c);
        // Leaves room for rounding at low colour depths: if a 5-bit channel turns 255 into 248,
        // white is off by 3 * 7 = 21, which still passes.
        if (ChannelDifference(seen[quarter], drawn) > 24)
            return false;
    }
    return true;
}

// Draws the probe above everything in the middle of the work area, without
// taking the foreground, and reads it back from the screen for up to 2 s
// (a compositor shows a new window a frame or more later). True when every
// colour came back; else *why says what came back, and *screen holds it.
bool ProbeReadsBack(std::string *why, Pixels *screen)
{
    static ATOM registered = 0;
    // Tried again at the next call if it failed, because the atom is then still 0.
    if (!registered) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = ProbeWindowProc;
        windowClass.hInstance = GetModuleHandleW(NULL);
        windowClass.lpszClassName = L"KestrelvaneTestScreenProbe";
        registered = RegisterClassW(&windowClass);
    }
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // In a work area from 0 to 1920 the probe spans 928 to 992.
    const RECT at = {(work.left + work.right - PROBE_SIZE) / 2, (work.top + work.bottom - PROBE_SIZE) / 2,
                     (work.left + work.right + PROBE_SIZE) / 2, (work.top + work.bottom + PROBE_SIZE) / 2};
    HWND probe = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"KestrelvaneTestScreenProbe",
                                 L"", WS_POPUP, at.left, at.top, PROBE_SIZE, PROBE_SIZE, NULL, NULL,
                                 GetModuleHandleW(NULL), NULL);
    if (!probe) {
        *why = "cannot make a window to read back: error " + std::to_string(GetLastError());
        return false;
    }
    ShowWindow(probe, SW_SHOWNOACTIVATE);
    UpdateWindow(probe);
    std::vector<DWORD> seen;
    // seen starts empty, which ProbeSeen refuses, so the screen is read at least once. The loop
    // ends as soon as the colours match or after the 2 s.
    for (DWORD start = GetTickCount(); !ProbeSeen(seen) && GetTickCount() - start < 2000;) {
        MSG msg;
        // The probe belongs to this thread, so a repaint happens only when its messages are
        // dispatched here.
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
        seen = ReadProbe(at, screen);
    }
    DestroyWindow(probe);
    // The loop also ends when time runs out, so the last reading is judged once more.
    if (ProbeSeen(seen))
        return true;
    char text[200];
    if (seen.size() == 4)
        std::snprintf(text, sizeof text,
                      "red, green, blue and white drawn at %ld,%ld read back as %06lX, %06lX, %06lX and %06lX",
                      at.left, at.top, seen[0], seen[1], seen[2], seen[3]);
    else
        std::snprintf(text, sizeof text, "the screen at %ld,%ld could not be read (error %lu)", at.left, at.top,
                      GetLastError());
    *why = std::string("a window the test drew is not what the screen shows: ") + text +
           " (a locked or disconnected session, or a first-run screen in front, draws nothing of it)";
    return false;
}

}  // namespace

// Goes from the general to the particular: window station, then desktop, then real pixels. The
// earlier checks can name the cause exactly, while the probe can tell only that something keeps
// the drawing off the screen. *why is set on each false return.
bool ScreenCanBeRead(std::string *why)
{
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, NULL)) {
        *why = "cannot ask its window station whether it is the interactive one: error " +
               std::to_string(GetLastError());
        return false;
    }
    if (!(flags.dwFlags & WSF_VISIBLE)) {
        *why = "this process runs in window station " + ObjectName(station) +
               ", which is not interactive: its windows are drawn on no screen";
        return false;
    }
    // The desktop that takes the user's input is the one on the screen: a
    // locked workstation or a secure desktop shows another, or none that
    // this process may open.
    HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!input) {
        *why = "the desktop that takes the input cannot be opened (error " + std::to_string(GetLastError()) +
               "): the workstation is locked, the session disconnected or a secure desktop shown";
        return false;
    }
    // Compared by name, since two handles to the same desktop need not be equal. The handle from
    // OpenInputDesktop is closed here; the one from GetThreadDesktop is borrowed and must not be.
    const std::string inputName = ObjectName(input);
    CloseDesktop(input);
    const std::string ownName = ObjectName(GetThreadDesktop(GetCurrentThreadId()));
    if (inputName != ownName) {
        *why = "the desktop on the screen is " + inputName + ", not this process's " + ownName;
        return false;
    }
    Pixels screen;
    if (ProbeReadsBack(why, &screen))
        return true;
    // The width is still 0 if no capture got as far as a size, and then there is no image to add
    // to the message.
    if (screen.width > 0)
        *why += "; " + SavePixels(screen, "probe");
    return false;
}

bool ScreenRequired()
{
    WCHAR value[8] = {};
    DWORD length = GetEnvironmentVariableW(L"KESTRELVANE_REQUIRE_SCREEN", value, 8);
    // Exactly "1" counts. An unset variable gives length 0, and "10" or "true" give other lengths.
    return length == 1 && value[0] == L'1';
}

namespace {

// A file name's part made of letters, digits, dots and hyphens.
std::string FileNamePart(const std::string &text)
{
    std::string part;
    for (char c : text)
        part += std::isalnum((unsigned char)c) || c == '.' || c == '-' ? c : '_';
    return part;
}

// A 24-bit BMP, rows bottom-up, each padded to four bytes.
bool SaveBmp(const std::wstring &path, int width, int height, const std::vector<DWORD> &colour)
{
    // Rounds up to a multiple of 4: a width of 5 needs 15 bytes and gets 16.
    const DWORD rowBytes = (width * 3 + 3) & ~3u;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    file.bfType = 0x4D42;   // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + rowBytes * height;
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = rowBytes * height;
    std::string bytes((const char *)&file, sizeof file);
    bytes.append((const char *)&info, sizeof info);
    // A positive biHeight means that the file starts with the bottom row, while colour starts with
    // the top one, so the rows are taken in reverse.
    for (int y = height - 1; y >= 0; --y) {
        std::string row(rowBytes, '\0');
        for (int x = 0; x < width; ++x) {
            DWORD rgb = colour[y * width + x];
            // The file wants blue, green, red, which is the order of the value's bytes from the
            // lowest up.
            row[x * 3] = (char)(rgb & 0xFF);
            row[x * 3 + 1] = (char)((rgb >> 8) & 0xFF);
            row[x * 3 + 2] = (char)((rgb >> 16) & 0xFF);
        }
        bytes += row;
    }
    // CREATE_ALWAYS replaces the image that an earlier run of the same test left under this name.
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool done = WriteFile(out, bytes.data(), (DWORD)bytes.size(), &written, NULL) && written == bytes.size();
    // CloseHandle stands first so that it runs even when the write failed; the other way round, &&
    // would skip it.
    return CloseHandle(out) && done;
}

// An image to save, and the end of its file's name.
struct Image {
    std::string name;
    int width;
    int height;
    std::vector<DWORD> colour;
};

// Saves each image as Suite.Test-NAME.bmp in the --logs folder; a sentence
// for the failure message saying where they are, or why there are none.
std::string SaveImages(const std::vector<Image> &images)
{
    WCHAR folder[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"KESTRELVANE_LOGS", folder, MAX_PATH);
    // The length is 0 when the variable is unset or empty, and at least MAX_PATH when the value
    // did not fit, in which case folder cannot be used.
    if (!length || length >= MAX_PATH)
        return "no images of what it saw: no --logs folder was given to run-tests";
    // Null when no test is running, for example if the screen is checked before the tests start;
    // the files are then named after "screen".
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? FileNamePart(std::string(test->test_suite_name()) + "." + test->name()) : "screen";
    std::wstring base = std::wstring(folder) + L"\\" + std::wstring(name.begin(), name.end()) + L"-";

    std::vector<std::wstring> saved;
    std::string failed;
    // An image that cannot be saved, or that is empty because its capture failed, is noted and the
    // rest are still saved.
    for (const Image &image : images) {
        std::string file = FileNamePart(image.name);
        std::wstring path = base + std::wstring(file.begin(), file.end()) + L".bmp";
        if (image.width > 0 && image.height > 0 && SaveBmp(path, image.width, image.height, image.colour))
            saved.push_back(path);
        else
            failed += " " + Narrow(path) + " (error " + std::to_string(GetLastError()) + ")";
    }
    std::string said = "what it saw is in " + std::to_string(saved.size()) + (saved.size() == 1 ? " image" : " images");
    if (!saved.empty())
        said += saved.size() == 1 ? ", " + Narrow(saved.front()) : ", such as " + Narrow(saved.front());
    if (!failed.empty())
        said += "; could not save" + failed;
    return said;
}

}  // namespace

std::string SavePixels(const Pixels &pixels, const std::string &name)
{
    return SaveImages({{name, pixels.width, pixels.height, pixels.colour}});
}

std::string SaveSighting(const Sighting &sighting, const std::vector<IconPixels> &icons)
{
    // The screen goes first because the sentence from SaveImages names the first file that was
    // saved.
    std::vector<Image> images = {{"screen", sighting.screen.width, sighting.screen.height, sighting.screen.colour}};
    for (const IconPixels &icon : icons) {
        std::vector<DWORD> shown = icon.colour;
        for (size_t i = 0; i < shown.size(); ++i) {
            // Magenta marks the pixels that BestMatch leaves out, so they are not taken for black
            // parts of the icon, whose stored colour is 0 as well.
            if (!icon.opaque[i])
                shown[i] = 0xFF00FF;
        }
        images.push_back({"icon-" + icon.name, icon.width, icon.height, shown});
    }
    return SaveImages(images);
}
