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

namespace {

// A first guess at a part, and the line searched for it when the window's
// hit test disagrees with the guess.
struct Aim {
    Part part;
    int dx, dy;
    POINT from;
    int steps;
};

// The guesses at every part of the window as it is now, from the system's
// metrics; empty, with the reason in *problem, when the window cannot be
// read.
std::vector<Aim> GuessParts(HWND host, RECT *window, std::string *problem)
{
    WINDOWINFO info = {};
    info.cbSize = sizeof info;
    if (!GetWindowInfo(host, &info)) {
        *problem = "GetWindowInfo failed with error " + std::to_string(GetLastError());
        return {};
    }
    *window = info.rcWindow;
    const RECT &outer = info.rcWindow;
    const RECT &client = info.rcClient;
    const int border = (int)info.cxWindowBorders, borderY = (int)info.cyWindowBorders;
    const int button = GetSystemMetrics(SM_CXSIZE);
    const int captionTop = outer.top + borderY;
    const int captionY = captionTop + GetSystemMetrics(SM_CYCAPTION) / 2;
    const int menuY = (captionTop + GetSystemMetrics(SM_CYCAPTION) + client.top) / 2;
    const int middleX = (outer.left + outer.right) / 2, middleY = (outer.top + outer.bottom) / 2;
    const int left = outer.left + border / 2, right = outer.right - 1 - border / 2;
    const int top = outer.top + borderY / 2, bottom = outer.bottom - 1 - borderY / 2;
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    return {
        {{"the caption", HTCAPTION, {middleX, captionY}}, 1, 0, {outer.left, captionY}, width},
        {{"the system menu icon", HTSYSMENU, {outer.left + border + button / 2, captionY}},
         1, 0, {outer.left, captionY}, width},
        {{"the minimise button", HTMINBUTTON, {outer.right - border - button * 5 / 2, captionY}},
         -1, 0, {outer.right - 1, captionY}, width},
        {{"the maximise button", HTMAXBUTTON, {outer.right - border - button * 3 / 2, captionY}},
         -1, 0, {outer.right - 1, captionY}, width},
        {{"the close button", HTCLOSE, {outer.right - border - button / 2, captionY}},
         -1, 0, {outer.right - 1, captionY}, width},
        {{"the menu bar", HTMENU, {client.left + button / 2, menuY}}, 0, 1, {client.left + button / 2, outer.top},
         height},
        {{"the client area", HTCLIENT, {(client.left + client.right) / 2, (client.top + client.bottom) / 2}},
         0, 1, {(client.left + client.right) / 2, outer.top}, height},
        {{"the left border", HTLEFT, {left, middleY}}, 1, 0, {outer.left, middleY}, width},
        {{"the right border", HTRIGHT, {right, middleY}}, -1, 0, {outer.right - 1, middleY}, width},
        {{"the top border", HTTOP, {middleX, top}}, 0, 1, {middleX, outer.top}, height},
        {{"the bottom border", HTBOTTOM, {middleX, bottom}}, 0, -1, {middleX, outer.bottom - 1}, height},
        {{"the top left corner", HTTOPLEFT, {outer.left, outer.top}}, 1, 1, {outer.left, outer.top}, border},
        {{"the top right corner", HTTOPRIGHT, {outer.right - 1, outer.top}}, -1, 1,
         {outer.right - 1, outer.top}, border},
        {{"the bottom left corner", HTBOTTOMLEFT, {outer.left, outer.bottom - 1}}, 1, -1,
         {outer.left, outer.bottom - 1}, border},
        {{"the bottom right corner", HTBOTTOMRIGHT, {outer.right - 1, outer.bottom - 1}}, -1, -1,
         {outer.right - 1, outer.bottom - 1}, border},
    };
}

// The guess where the window's hit test agrees with it, else the point its
// line gives (a themed caption's buttons are wider than the metrics say);
// false, with the reason in *problem, when no point says the part.
bool Confirm(HWND host, const Aim &aim, const RECT &window, Part *part, std::string *problem)
{
    *part = aim.part;
    LRESULT guessed = HitTest(host, part->screen);
    if (guessed == part->hit)
        return true;
    part->screen = FindOnLine(host, part->hit, aim.from, aim.dx, aim.dy, aim.steps);
    if (HitTest(host, part->screen) == part->hit)
        return true;
    char where[64];
    std::snprintf(where, sizeof where, " (window %ld,%ld-%ld,%ld)", window.left, window.top, window.right,
                  window.bottom);
    *problem = std::string("cannot aim at ") + part->name + ": the window's hit test says " + HitText(guessed) +
               " where the metrics put it, and no point on its line says " + HitText(part->hit) + where;
    return false;
}

}  // namespace

std::vector<Part> AimAtParts(HWND host, std::string *problem)
{
    RECT window = {};
    std::vector<Part> parts;
    for (const Aim &aim : GuessParts(host, &window, problem)) {
        Part part;
        if (!Confirm(host, aim, window, &part, problem))
            return {};
        parts.push_back(part);
    }
    return parts;
}

bool AimAt(HWND host, LRESULT hit, Part *part, std::string *problem)
{
    RECT window = {};
    const std::vector<Aim> aims = GuessParts(host, &window, problem);
    for (const Aim &aim : aims) {
        if (aim.part.hit == hit)
            return Confirm(host, aim, window, part, problem);
    }
    if (!aims.empty())
        *problem = "no part of the window is aimed at as " + HitText(hit);
    return false;
}
