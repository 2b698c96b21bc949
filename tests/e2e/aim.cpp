// aim.cpp: points on the parts of another program's window.
#include "aim.h"

#include <cstdio>

namespace {

struct HitName {
    LRESULT hit;
    const char *name;
};

const HitName HIT_NAMES[] = {
    {HTERROR, "HTERROR"}, {HTTRANSPARENT, "HTTRANSPARENT"}, {HTNOWHERE, "HTNOWHERE"}, {HTCLIENT, "HTCLIENT"},
    {HTCAPTION, "HTCAPTION"}, {HTSYSMENU, "HTSYSMENU"}, {HTGROWBOX, "HTGROWBOX"}, {HTMENU, "HTMENU"},
    {HTHSCROLL, "HTHSCROLL"}, {HTVSCROLL, "HTVSCROLL"}, {HTMINBUTTON, "HTMINBUTTON"},
    {HTMAXBUTTON, "HTMAXBUTTON"}, {HTLEFT, "HTLEFT"}, {HTRIGHT, "HTRIGHT"}, {HTTOP, "HTTOP"},
    {HTTOPLEFT, "HTTOPLEFT"}, {HTTOPRIGHT, "HTTOPRIGHT"}, {HTBOTTOM, "HTBOTTOM"},
    {HTBOTTOMLEFT, "HTBOTTOMLEFT"}, {HTBOTTOMRIGHT, "HTBOTTOMRIGHT"}, {HTBORDER, "HTBORDER"},
    {HTCLOSE, "HTCLOSE"}, {HTHELP, "HTHELP"},
};

}  // namespace

std::string HitText(LRESULT hit)
{
    for (const HitName &known : HIT_NAMES) {
        if (known.hit == hit)
            return known.name;
    }
    return "hit-test code " + std::to_string((long long)hit);
}

LRESULT HitTest(HWND host, POINT screen)
{
    DWORD_PTR hit = (DWORD_PTR)HTERROR;
    if (!SendMessageTimeoutW(host, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y), SMTO_NORMAL, ANSWER_LIMIT_MS,
                             &hit))
        return HTERROR;
    return (LRESULT)(LONG_PTR)(LONG)hit;
}

namespace {

// Where the window's hit test says `hit` on the line from `from` in steps
// of (dx, dy), nearest the middle of the first such stretch; `from` itself
// when there is none, for the caller to report.
POINT FindOnLine(HWND host, LRESULT hit, POINT from, int dx, int dy, int steps)
{
    int first = -1, last = -1;
    for (int step = 0; step < steps; ++step) {
        POINT point = {from.x + step * dx, from.y + step * dy};
        if (HitTest(host, point) == hit) {
            if (first < 0)
                first = step;
            last = step;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0)
        return from;
    int middle = (first + last) / 2;
    return {from.x + middle * dx, from.y + middle * dy};
}

}  // namespace

// A point on each part of the window as it is now. The system's metrics
// give the first guess; where the window's hit test disagrees (a themed
// caption's buttons are wider than the metrics say), the guess's row or
// column is searched for the part. Empty, with the reason in *problem,
// when a part cannot be found.
std::vector<Part> AimAtParts(HWND host, std::string *problem)
{
    WINDOWINFO info = {};
    info.cbSize = sizeof info;
    if (!GetWindowInfo(host, &info)) {
        *problem = "GetWindowInfo failed with error " + std::to_string(GetLastError());
        return {};
    }
    const RECT &window = info.rcWindow;
    const RECT &client = info.rcClient;
    const int border = (int)info.cxWindowBorders, borderY = (int)info.cyWindowBorders;
    const int button = GetSystemMetrics(SM_CXSIZE);
    const int captionTop = window.top + borderY;
    const int captionY = captionTop + GetSystemMetrics(SM_CYCAPTION) / 2;
    const int menuY = (captionTop + GetSystemMetrics(SM_CYCAPTION) + client.top) / 2;
    const int middleX = (window.left + window.right) / 2, middleY = (window.top + window.bottom) / 2;
    const int left = window.left + border / 2, right = window.right - 1 - border / 2;
    const int top = window.top + borderY / 2, bottom = window.bottom - 1 - borderY / 2;
    const int width = window.right - window.left, height = window.bottom - window.top;

    struct Aim {
        Part part;
        int dx, dy;   // the line searched when the guess misses
        POINT from;
        int steps;
    };
    const Aim aims[] = {
        {{"the caption", HTCAPTION, {middleX, captionY}}, 1, 0, {window.left, captionY}, width},
        {{"the system menu icon", HTSYSMENU, {window.left + border + button / 2, captionY}},
         1, 0, {window.left, captionY}, width},
        {{"the minimise button", HTMINBUTTON, {window.right - border - button * 5 / 2, captionY}},
         -1, 0, {window.right - 1, captionY}, width},
        {{"the maximise button", HTMAXBUTTON, {window.right - border - button * 3 / 2, captionY}},
         -1, 0, {window.right - 1, captionY}, width},
        {{"the close button", HTCLOSE, {window.right - border - button / 2, captionY}},
         -1, 0, {window.right - 1, captionY}, width},
        {{"the menu bar", HTMENU, {client.left + button / 2, menuY}}, 0, 1, {client.left + button / 2, window.top},
         height},
        {{"the client area", HTCLIENT, {(client.left + client.right) / 2, (client.top + client.bottom) / 2}},
         0, 1, {(client.left + client.right) / 2, window.top}, height},
        {{"the left border", HTLEFT, {left, middleY}}, 1, 0, {window.left, middleY}, width},
        {{"the right border", HTRIGHT, {right, middleY}}, -1, 0, {window.right - 1, middleY}, width},
        {{"the top border", HTTOP, {middleX, top}}, 0, 1, {middleX, window.top}, height},
        {{"the bottom border", HTBOTTOM, {middleX, bottom}}, 0, -1, {middleX, window.bottom - 1}, height},
        {{"the top left corner", HTTOPLEFT, {window.left, window.top}}, 1, 1, {window.left, window.top}, border},
        {{"the top right corner", HTTOPRIGHT, {window.right - 1, window.top}}, -1, 1,
         {window.right - 1, window.top}, border},
        {{"the bottom left corner", HTBOTTOMLEFT, {window.left, window.bottom - 1}}, 1, -1,
         {window.left, window.bottom - 1}, border},
        {{"the bottom right corner", HTBOTTOMRIGHT, {window.right - 1, window.bottom - 1}}, -1, -1,
         {window.right - 1, window.bottom - 1}, border},
    };
    std::vector<Part> parts;
    for (const Aim &aim : aims) {
        Part part = aim.part;
        LRESULT guessed = HitTest(host, part.screen);
        if (guessed != part.hit) {
            part.screen = FindOnLine(host, part.hit, aim.from, aim.dx, aim.dy, aim.steps);
            LRESULT found = HitTest(host, part.screen);
            if (found != part.hit) {
                char where[64];
                std::snprintf(where, sizeof where, " (window %ld,%ld-%ld,%ld)", window.left, window.top,
                              window.right, window.bottom);
                *problem = std::string("cannot aim at ") + part.name + ": the window's hit test says " +
                           HitText(guessed) + " where the metrics put it, and no point on its line says " +
                           HitText(part.hit) + where;
                return {};
            }
        }
        parts.push_back(part);
    }
    return parts;
}

const Part *FindPart(const std::vector<Part> &parts, LRESULT hit)
{
    for (const Part &part : parts) {
        if (part.hit == hit)
            return &part;
    }
    return nullptr;
}
