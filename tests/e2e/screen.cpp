// screen.cpp: pixels from the screen and icons drawn to compare with them.
#include "screen.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A 32-bit top-down DIB section and a memory DC that holds it.
struct Canvas {
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    HGDIOBJ old = NULL;
    DWORD *bits = NULL;
    Canvas(HDC like, int width, int height)
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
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
        if (old)
            SelectObject(dc, old);
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
    }
};

int ChannelDifference(DWORD a, DWORD b)
{
    return std::abs((int)(a & 0xFF) - (int)(b & 0xFF)) + std::abs((int)((a >> 8) & 0xFF) - (int)((b >> 8) & 0xFF)) +
           std::abs((int)((a >> 16) & 0xFF) - (int)((b >> 16) & 0xFF));
}

}  // namespace

bool CaptureScreen(RECT rect, Pixels *out)
{
    RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
    screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (!IntersectRect(&rect, &rect, &screen))
        return false;
    out->width = rect.right - rect.left;
    out->height = rect.bottom - rect.top;
    HDC screenDc = GetDC(NULL);
    if (!screenDc)
        return false;
    bool done = false;
    {
        Canvas canvas(screenDc, out->width, out->height);
        if (canvas.bits && BitBlt(canvas.dc, 0, 0, out->width, out->height, screenDc, rect.left, rect.top,
                                  SRCCOPY | CAPTUREBLT)) {
            GdiFlush();
            out->colour.assign(canvas.bits, canvas.bits + out->width * out->height);
            for (DWORD &colour : out->colour)
                colour &= 0xFFFFFF;
            done = true;
        }
    }
    ReleaseDC(NULL, screenDc);
    return done;
}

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
    return any;
}

double BestMatch(const Pixels &screen, const IconPixels &icon)
{
    std::vector<int> covered;
    for (int i = 0; i < icon.width * icon.height; ++i) {
        if (icon.opaque[i])
            covered.push_back(i);
    }
    if (covered.empty() || icon.width > screen.width || icon.height > screen.height)
        return 255;
    long best = -1;
    for (int y = 0; y + icon.height <= screen.height; ++y) {
        for (int x = 0; x + icon.width <= screen.width; ++x) {
            long sum = 0;
            for (int i : covered) {
                DWORD seen = screen.colour[(y + i / icon.width) * screen.width + x + i % icon.width];
                sum += ChannelDifference(seen, icon.colour[i]);
                if (best >= 0 && sum >= best)
                    break;
            }
            if (best < 0 || sum < best)
                best = sum;
        }
    }
    return (double)best / (3.0 * covered.size());
}

bool AddSystemIcons(std::initializer_list<SystemIcon> system, int width, int height,
                    std::vector<IconPixels> *icons, std::string *error)
{
    for (const SystemIcon &each : system) {
        icons->push_back(IconPixels());
        HICON icon = (HICON)LoadImageW(NULL, each.id, IMAGE_ICON, width, height, LR_SHARED);
        if (!DrawIconPixels(icon, width, height, each.name, &icons->back())) {
            *error = std::string("cannot draw the system's ") + each.name + ": error " +
                     std::to_string(GetLastError());
            return false;
        }
    }
    return true;
}

Sighting LookForIcons(const std::vector<IconPixels> &icons, const std::function<RECT()> &where, DWORD limitMs)
{
    Sighting sighting = {std::vector<double>(icons.size(), 255), 0, RECT()};
    for (DWORD start = GetTickCount();; Sleep(50)) {
        sighting.part = where();
        Pixels screen = {};
        if (CaptureScreen(sighting.part, &screen)) {
            for (size_t i = 0; i < icons.size(); ++i) {
                sighting.differences[i] = BestMatch(screen, icons[i]);
                if (sighting.differences[i] < sighting.differences[sighting.nearest])
                    sighting.nearest = i;
            }
        }
        if (sighting.differences[sighting.nearest] < CLEARLY_THERE || GetTickCount() - start > limitMs)
            return sighting;
    }
}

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
        std::snprintf(text, sizeof text, "%s%s %.1f", i ? ", " : "", icons[i].name.c_str(), sighting.differences[i]);
        description += text;
    }
    return description;
}
