// screen.h: what a user sees of another program's window: pixels read back
// from the screen, and icons drawn here to look for among them.
//
// Under Wine another process can ask neither a window (WM_GETICON) nor its
// class (GetClassLongPtr) for its icon, so an icon that a window shows is
// found by its pixels.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Colours as 0x00RRGGBB, rows top-down.
struct Pixels {
    int width;
    int height;
    std::vector<DWORD> colour;
};

// An icon as DrawIconEx draws it at a size, with the pixels it covers:
// those that come out the same on black and on white.
struct IconPixels {
    std::string name;
    int width;
    int height;
    std::vector<DWORD> colour;
    std::vector<bool> opaque;
};

// What is on the screen in rect, clipped to the virtual screen; false when
// nothing of it is on the screen or it cannot be read.
bool CaptureScreen(RECT rect, Pixels *out);

// Draws icon at width x height; false when it cannot be drawn or covers no
// pixel.
bool DrawIconPixels(HICON icon, int width, int height, const std::string &name, IconPixels *out);

// How far the icon's pixels are from the screen's where they fit best: the
// mean difference per colour channel (0 to 255) over the icon's pixels, at
// the best of every offset inside the screen pixels (*at, when asked);
// 255 when it does not fit.
double BestMatch(const Pixels &screen, const IconPixels &icon, POINT *at = nullptr);

// Mean difference per colour channel under which an icon is taken to be
// the one on the screen: under Wine an icon drawn the same way gives 0,
// and the others that the tests compare with it came out more than 60.
const double CLEARLY_THERE = 20;

struct SystemIcon {
    LPCWSTR id;            // IDI_...
    const char *name;
};

// Draws each of the system's icons at width x height and adds it to
// *icons; false, with *error saying which, when one cannot be drawn.
bool AddSystemIcons(std::initializer_list<SystemIcon> system, int width, int height,
                    std::vector<IconPixels> *icons, std::string *error);

// Where each icon fits best in the part of the screen looked at last.
struct Sighting {
    std::vector<double> differences;   // as BestMatch gives them
    std::vector<POINT> offsets;        // where in the part, for each
    size_t nearest;
    RECT part;
    Pixels screen;                     // what the part showed
};

// Looks for the icons in the part of the screen that where() gives (asked
// each time, as a window may still move), every 50 ms until one of them
// is clearly there or limitMs has passed.
Sighting LookForIcons(const std::vector<IconPixels> &icons, const std::function<RECT()> &where, DWORD limitMs);

// Whether icons[index] is clearly the one seen: within CLEARLY_THERE, and
// less than half as far as any other.
bool SeenClearly(const Sighting &sighting, size_t index);

// For a failure message: the icon seen ("none of these"), then where it
// was looked for and how far each icon was.
std::string DescribeSighting(const Sighting &sighting, const std::vector<IconPixels> &icons);

// Whether what this process draws can be read back from the screen, and
// the screen takes a user's mouse and keys: not where its window station
// is not the interactive one (a service's, whose windows are drawn
// nowhere), nor where the desktop taking the input is another (a locked
// workstation, a secure desktop), nor where a window drawn here does not
// read back (a disconnected session, a first-run screen in front). *why
// says which, when not, with what came back; where the probe window was
// read, its image is saved as SavePixels does.
bool ScreenCanBeRead(std::string *why);

// Whether KESTRELVANE_REQUIRE_SCREEN=1 is in the environment: this machine
// is known to have a screen that can be read (Xvfb, the hosted x64
// Windows runners), so a test that would skip for want of one fails.
bool ScreenRequired();

// The first statement of a test that needs to read the screen or to give
// real input: where ScreenCanBeRead says no, the test is skipped with
// `what` (why it cannot run here) and the probe's reason, or fails with
// both where ScreenRequired. Either way the probe's image is saved.
#define SKIP_UNLESS_SCREEN_CAN_BE_READ(what)                                                          \
    do {                                                                                              \
        std::string unreadable_;                                                                      \
        if (!ScreenCanBeRead(&unreadable_)) {                                                         \
            if (ScreenRequired())                                                                     \
                FAIL() << (what) << ": " << unreadable_                                               \
                       << " (a failure, not a skip: KESTRELVANE_REQUIRE_SCREEN=1 says this "           \
                       << "machine's screen can be read)";                                            \
            GTEST_SKIP() << (what) << ": " << unreadable_;                                            \
        }                                                                                             \
    } while (0)

// Saves pixels read from the screen as Suite.Test-NAME.bmp in the --logs
// folder (see SaveSighting); a sentence saying where, or why not.
std::string SavePixels(const Pixels &pixels, const std::string &name);

// For a check that read the screen and failed: saves the part of the
// screen it read and each icon it compared as BMP files in the folder
// that run-tests was given with --logs (KESTRELVANE_LOGS), named after the
// running test: Suite.Test-screen.bmp, Suite.Test-icon-NAME.bmp, where an
// icon's uncovered pixels are magenta. Returns a sentence for the failure
// message saying where they are, or why there are none.
std::string SaveSighting(const Sighting &sighting, const std::vector<IconPixels> &icons);
