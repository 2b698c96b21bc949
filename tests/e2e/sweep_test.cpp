// Any message another program can send. The hidden window is the
// program's only door to the outside, and any program on the desktop can
// find it: every message number from 0 to 0x3FF, and a sample of the
// private, application and registered ranges, is delivered to it posted
// and sent, and posted to its thread, each with a few parameter pairs.
// After each message number the program must still run, keep its window,
// answer within 5 s and be in no modal loop; at the end its box must be
// there and WM_CLOSE must still end it with 0. The sweep is the same on
// every run, so a failure can be replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "aim.h"
#include "driver.h"
#include "../suite_lines.h"

namespace {

const UINT IDM_FILE_EXIT = 105;
const DWORD REPLAY_SETTLE_MS = 500;

// --- What is swept ----------------------------------------------------------

// Messages whose parameters the system reads as pointers. Posted, they
// carry null ones. Sent, they point at zeros in this process: the system
// copies what they point at to the program, and a bad pointer, even a
// null one, would crash the sender rather than test the program.
enum Pointers {
    NONE = 0,
    W_POINTER = 1,
    L_POINTER = 2,
    W_SIZE = 4,   // wParam is the size in characters of lParam's buffer
    W_NULL = 8,   // a count or a pointer, by message: 0 either way
};
// Messages of the controls: wParam means something different to each.
const Pointers CONTROL = Pointers(W_NULL | L_POINTER);

struct PointerRange {
    UINT first, last;
    Pointers pointers;
};

const PointerRange POINTER_MESSAGES[] = {
    {WM_CREATE, WM_CREATE, L_POINTER},
    {WM_SETTEXT, WM_SETTEXT, L_POINTER},
    {WM_GETTEXT, WM_GETTEXT, Pointers(L_POINTER | W_SIZE)},
    {WM_SETTINGCHANGE, WM_DEVMODECHANGE, L_POINTER},
    {WM_GETMINMAXINFO, WM_GETMINMAXINFO, L_POINTER},
    {WM_DRAWITEM, WM_DELETEITEM, L_POINTER},
    {WM_COMPAREITEM, WM_COMPAREITEM, L_POINTER},
    {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, L_POINTER},
    {0x0049, 0x0049, L_POINTER},                       // global data of drag and drop
    {WM_COPYDATA, WM_COPYDATA, L_POINTER},
    {WM_NOTIFY, WM_NOTIFY, L_POINTER},
    {WM_HELP, WM_HELP, L_POINTER},
    {WM_STYLECHANGING, WM_STYLECHANGED, L_POINTER},
    {WM_NCCREATE, WM_NCCREATE, L_POINTER},
    {WM_NCCALCSIZE, WM_NCCALCSIZE, L_POINTER},
    {WM_GETDLGCODE, WM_GETDLGCODE, L_POINTER},
    {0x0090, 0x0095, L_POINTER},                       // themed menu drawing
    {EM_GETSEL, EM_GETSEL + 0x2A, CONTROL},      // edit controls
    {SBM_SETPOS, SBM_SETPOS + 0x0B, CONTROL},    // scroll bars
    {WM_TIMER, WM_TIMER, L_POINTER},                   // lParam is a callback
    {0x0118, 0x0118, L_POINTER},                       // the system timer
    {WM_GESTURENOTIFY, WM_GESTURENOTIFY, L_POINTER},
    {WM_MENUGETOBJECT, WM_MENUGETOBJECT, L_POINTER},
    {CB_GETEDITSEL, CB_GETEDITSEL + 0x25, CONTROL},   // combo boxes
    {LB_ADDSTRING, LB_ADDSTRING + 0x33, CONTROL},     // list boxes
    {WM_NEXTMENU, WM_MOVING, L_POINTER},
    {WM_DEVICECHANGE, WM_DEVICECHANGE, L_POINTER},
    {WM_POWERBROADCAST, WM_POWERBROADCAST, L_POINTER},
    {WM_MDICREATE, WM_MDICREATE, L_POINTER},
    {WM_MDIGETACTIVE, WM_MDIGETACTIVE, L_POINTER},
    {WM_IME_CONTROL, WM_IME_CONTROL, L_POINTER},
    {WM_IME_REQUEST, WM_IME_REQUEST, L_POINTER},
    {WM_DPICHANGED, WM_DPICHANGED, L_POINTER},
    {WM_ASKCBFORMATNAME, WM_ASKCBFORMATNAME, Pointers(L_POINTER | W_SIZE)},
    {WM_GETTITLEBARINFOEX, WM_GETTITLEBARINFOEX, L_POINTER},
};

Pointers PointersOf(UINT message)
{
    for (const PointerRange &range : POINTER_MESSAGES) {
        if (message >= range.first && message <= range.last)
            return range.pointers;
    }
    return NONE;
}

// System commands whose effect is on the whole desktop, and the one that
// is meant to end the program: left out.
bool IsLeftOutSystemCommand(WPARAM command)
{
    switch (command & 0xFFF0) {
    case SC_CLOSE:
    case SC_SCREENSAVE:
    case SC_MONITORPOWER:
    case SC_TASKLIST:
    case SC_HOTKEY:
    case SC_ARRANGE:
        return true;
    }
    return false;
}

// Messages meant to end the program: left out. A double click on the
// system menu's box and Alt+F4 are the close command by other names.
bool IsLeftOut(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_NCLBUTTONDBLCLK:
        return wParam == HTSYSMENU;
    case WM_SYSKEYDOWN:
        return wParam == VK_F4;
    case WM_CLOSE:
    case WM_DESTROY:
    case WM_NCDESTROY:
    case WM_QUIT:
        return true;
    case WM_COMMAND:
        return LOWORD(wParam) == IDM_FILE_EXIT;
    case WM_SYSCOMMAND:
        return IsLeftOutSystemCommand(wParam);
    }
    return false;
}

struct Pair {
    WPARAM wParam;
    LPARAM lParam;
};

// Bits of a system command's wParam that the system ignores: the low four
// (where nothing else goes there) and every bit above the low 16.
const WPARAM LOW_NOISE = 0xF;
const WPARAM HIGH_NOISE = ~(WPARAM)0xFFFF;

// 0, 1, all ones and values near the limits of a 32-bit parameter.
const Pair GENERIC_PAIRS[] = {
    {0, 0},
    {1, 1},
    {(WPARAM)-1, (LPARAM)-1},
    {0x7FFFFFFF, (LPARAM)(LONG)0x80000000},
    {0xFFFF, 0x10000},
};

// Values that mean something to the default handling of some messages.
std::vector<Pair> MeaningfulPairs(UINT message)
{
    std::vector<Pair> pairs;
    switch (message) {
    case WM_COMMAND: {
        // Every other command, sampled across the whole 16-bit range; the
        // identifiers next to Exit always.
        std::vector<WORD> ids = {0, 1, 2, 100, 101, 102, 103, 104, 106, 107, 108, 109, 110, 0x7FFF, 0x8000, 0xFFFF};
        for (DWORD id = 3; id < 0x10000; id += 257)
            ids.push_back((WORD)id);
        for (WORD id : ids) {
            pairs.push_back({MAKEWPARAM(id, 0), 0});
            pairs.push_back({MAKEWPARAM(id, 1), 0});
        }
        break;
    }
    case WM_SYSCOMMAND: {
        // Every command, and the hit-test codes in the low bits with which
        // a press on the frame sends some of them. Each also with noise in
        // the bits the system ignores, the low four and all above the low
        // 16: it is still the same command to the default handling.
        const WPARAM commands[] = {SC_SIZE, SC_SIZE | WMSZ_BOTTOMRIGHT, SC_MOVE, SC_MOVE | HTCAPTION, SC_MINIMIZE,
                                   SC_MAXIMIZE, SC_NEXTWINDOW, SC_PREVWINDOW, SC_VSCROLL, SC_VSCROLL | HTVSCROLL,
                                   SC_HSCROLL, SC_HSCROLL | HTHSCROLL, SC_MOUSEMENU, SC_MOUSEMENU | HTSYSMENU,
                                   SC_MOUSEMENU | HTMENU, SC_KEYMENU, SC_RESTORE, SC_DEFAULT, SC_CONTEXTHELP, 0xF1F0};
        for (WPARAM command : commands) {
            pairs.push_back({command, 0});
            pairs.push_back({command, ' '});
            pairs.push_back({command, 'f'});
            if (!(command & 0xF))
                pairs.push_back({command | LOW_NOISE, 0});
            pairs.push_back({command | HIGH_NOISE, 0});
        }
        break;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMOUSEMOVE:
        for (WPARAM hit = HTCAPTION; hit <= HTHELP; ++hit)
            pairs.push_back({hit, 0});
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_CHAR:
        for (WPARAM key : {(WPARAM)VK_MENU, (WPARAM)VK_F10, (WPARAM)VK_SPACE, (WPARAM)VK_ESCAPE, (WPARAM)VK_F4,
                           (WPARAM)'F', (WPARAM)'x'})
            pairs.push_back({key, 0x20000001});
        break;
    case WM_SHOWWINDOW:
    case WM_SETREDRAW:
    case WM_ACTIVATE:
    case WM_NCACTIVATE:
        pairs.push_back({TRUE, 0});
        break;
    }
    return pairs;
}

// The parameter pairs of a message, pointers made null, without repeats.
std::vector<Pair> PairsOf(UINT message)
{
    std::vector<Pair> pairs(std::begin(GENERIC_PAIRS), std::end(GENERIC_PAIRS));
    std::vector<Pair> meaningful = MeaningfulPairs(message);
    pairs.insert(pairs.end(), meaningful.begin(), meaningful.end());
    Pointers pointers = PointersOf(message);
    std::vector<Pair> result;
    for (Pair pair : pairs) {
        if (pointers & (W_POINTER | W_SIZE | W_NULL))
            pair.wParam = 0;
        if (pointers & L_POINTER)
            pair.lParam = 0;
        if (IsLeftOut(message, pair.wParam))
            continue;
        bool repeated = std::any_of(result.begin(), result.end(), [&](const Pair &seen) {
            return seen.wParam == pair.wParam && seen.lParam == pair.lParam;
        });
        if (!repeated)
            result.push_back(pair);
    }
    return result;
}

// Every message number to 0x3FF, then a sample of the higher ranges.
std::vector<UINT> SweptMessages()
{
    std::vector<UINT> messages;
    for (UINT message = 0; message <= 0x3FF; ++message) {
        if (!PairsOf(message).empty())
            messages.push_back(message);
    }
    const UINT sample[] = {WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 0x10, WM_USER + 0x100, 0x1000, 0x7FFE,
                           0x7FFF, WM_APP, WM_APP + 1, WM_APP + 2, 0xA000, 0xBFFF, 0xC000, 0xFFFF};
    messages.insert(messages.end(), std::begin(sample), std::end(sample));
    // Registered messages: some the shell and common programs use, and one
    // of this test's own.
    for (const wchar_t *name : {L"TaskbarCreated", L"SHELLHOOK", L"MSWHEEL_ROLLMSG", L"WM_HTML_GETOBJECT",
                                L"commdlg_FindReplace", L"Kestrelvane message sweep"}) {
        UINT message = RegisterWindowMessageW(name);
        if (message)
            messages.push_back(message);
    }
    return messages;
}

// --- How it is delivered and what it is called -------------------------------

enum Way { POSTED, POSTED_TO_THREAD, SENT };

struct Delivery {
    UINT message;
    Pair pair;
    Way way;
};

struct MessageName {
    UINT message;
    const char *name;
};

const MessageName NAMES[] = {
    {0x0000, "WM_NULL"}, {0x0001, "WM_CREATE"}, {0x0002, "WM_DESTROY"}, {0x0003, "WM_MOVE"},
    {0x0005, "WM_SIZE"}, {0x0006, "WM_ACTIVATE"}, {0x0007, "WM_SETFOCUS"}, {0x0008, "WM_KILLFOCUS"},
    {0x000A, "WM_ENABLE"}, {0x000B, "WM_SETREDRAW"}, {0x000C, "WM_SETTEXT"}, {0x000D, "WM_GETTEXT"},
    {0x000E, "WM_GETTEXTLENGTH"}, {0x000F, "WM_PAINT"}, {0x0010, "WM_CLOSE"}, {0x0011, "WM_QUERYENDSESSION"},
    {0x0012, "WM_QUIT"}, {0x0013, "WM_QUERYOPEN"}, {0x0014, "WM_ERASEBKGND"}, {0x0015, "WM_SYSCOLORCHANGE"},
    {0x0016, "WM_ENDSESSION"}, {0x0018, "WM_SHOWWINDOW"}, {0x001A, "WM_SETTINGCHANGE"},
    {0x001B, "WM_DEVMODECHANGE"}, {0x001C, "WM_ACTIVATEAPP"}, {0x001D, "WM_FONTCHANGE"},
    {0x001E, "WM_TIMECHANGE"}, {0x001F, "WM_CANCELMODE"}, {0x0020, "WM_SETCURSOR"}, {0x0021, "WM_MOUSEACTIVATE"},
    {0x0022, "WM_CHILDACTIVATE"}, {0x0023, "WM_QUEUESYNC"}, {0x0024, "WM_GETMINMAXINFO"},
    {0x0026, "WM_PAINTICON"}, {0x0027, "WM_ICONERASEBKGND"}, {0x0028, "WM_NEXTDLGCTL"},
    {0x002A, "WM_SPOOLERSTATUS"}, {0x002B, "WM_DRAWITEM"}, {0x002C, "WM_MEASUREITEM"}, {0x002D, "WM_DELETEITEM"},
    {0x002E, "WM_VKEYTOITEM"}, {0x002F, "WM_CHARTOITEM"}, {0x0030, "WM_SETFONT"}, {0x0031, "WM_GETFONT"},
    {0x0032, "WM_SETHOTKEY"}, {0x0033, "WM_GETHOTKEY"}, {0x0037, "WM_QUERYDRAGICON"},
    {0x0039, "WM_COMPAREITEM"}, {0x003D, "WM_GETOBJECT"}, {0x0041, "WM_COMPACTING"},
    {0x0044, "WM_COMMNOTIFY"}, {0x0046, "WM_WINDOWPOSCHANGING"}, {0x0047, "WM_WINDOWPOSCHANGED"},
    {0x0048, "WM_POWER"}, {0x004A, "WM_COPYDATA"}, {0x004B, "WM_CANCELJOURNAL"}, {0x004E, "WM_NOTIFY"},
    {0x0050, "WM_INPUTLANGCHANGEREQUEST"}, {0x0051, "WM_INPUTLANGCHANGE"}, {0x0052, "WM_TCARD"},
    {0x0053, "WM_HELP"}, {0x0054, "WM_USERCHANGED"}, {0x0055, "WM_NOTIFYFORMAT"}, {0x007B, "WM_CONTEXTMENU"},
    {0x007C, "WM_STYLECHANGING"}, {0x007D, "WM_STYLECHANGED"}, {0x007E, "WM_DISPLAYCHANGE"},
    {0x007F, "WM_GETICON"}, {0x0080, "WM_SETICON"}, {0x0081, "WM_NCCREATE"}, {0x0082, "WM_NCDESTROY"},
    {0x0083, "WM_NCCALCSIZE"}, {0x0084, "WM_NCHITTEST"}, {0x0085, "WM_NCPAINT"}, {0x0086, "WM_NCACTIVATE"},
    {0x0087, "WM_GETDLGCODE"}, {0x0088, "WM_SYNCPAINT"}, {0x00A0, "WM_NCMOUSEMOVE"},
    {0x00A1, "WM_NCLBUTTONDOWN"}, {0x00A2, "WM_NCLBUTTONUP"}, {0x00A3, "WM_NCLBUTTONDBLCLK"},
    {0x00A4, "WM_NCRBUTTONDOWN"}, {0x00A5, "WM_NCRBUTTONUP"}, {0x00A6, "WM_NCRBUTTONDBLCLK"},
    {0x00A7, "WM_NCMBUTTONDOWN"}, {0x00A8, "WM_NCMBUTTONUP"}, {0x00A9, "WM_NCMBUTTONDBLCLK"},
    {0x00AB, "WM_NCXBUTTONDOWN"}, {0x00AC, "WM_NCXBUTTONUP"}, {0x00AD, "WM_NCXBUTTONDBLCLK"},
    {0x00FE, "WM_INPUT_DEVICE_CHANGE"}, {0x00FF, "WM_INPUT"}, {0x0100, "WM_KEYDOWN"}, {0x0101, "WM_KEYUP"},
    {0x0102, "WM_CHAR"}, {0x0103, "WM_DEADCHAR"}, {0x0104, "WM_SYSKEYDOWN"}, {0x0105, "WM_SYSKEYUP"},
    {0x0106, "WM_SYSCHAR"}, {0x0107, "WM_SYSDEADCHAR"}, {0x0109, "WM_UNICHAR"},
    {0x010D, "WM_IME_STARTCOMPOSITION"}, {0x010E, "WM_IME_ENDCOMPOSITION"}, {0x010F, "WM_IME_COMPOSITION"},
    {0x0110, "WM_INITDIALOG"}, {0x0111, "WM_COMMAND"}, {0x0112, "WM_SYSCOMMAND"}, {0x0113, "WM_TIMER"},
    {0x0114, "WM_HSCROLL"}, {0x0115, "WM_VSCROLL"}, {0x0116, "WM_INITMENU"}, {0x0117, "WM_INITMENUPOPUP"},
    {0x0119, "WM_GESTURE"}, {0x011A, "WM_GESTURENOTIFY"}, {0x011F, "WM_MENUSELECT"}, {0x0120, "WM_MENUCHAR"},
    {0x0121, "WM_ENTERIDLE"}, {0x0122, "WM_MENURBUTTONUP"}, {0x0123, "WM_MENUDRAG"},
    {0x0124, "WM_MENUGETOBJECT"}, {0x0125, "WM_UNINITMENUPOPUP"}, {0x0126, "WM_MENUCOMMAND"},
    {0x0127, "WM_CHANGEUISTATE"}, {0x0128, "WM_UPDATEUISTATE"}, {0x0129, "WM_QUERYUISTATE"},
    {0x0132, "WM_CTLCOLORMSGBOX"}, {0x0133, "WM_CTLCOLOREDIT"}, {0x0134, "WM_CTLCOLORLISTBOX"},
    {0x0135, "WM_CTLCOLORBTN"}, {0x0136, "WM_CTLCOLORDLG"}, {0x0137, "WM_CTLCOLORSCROLLBAR"},
    {0x0138, "WM_CTLCOLORSTATIC"}, {0x0200, "WM_MOUSEMOVE"}, {0x0201, "WM_LBUTTONDOWN"},
    {0x0202, "WM_LBUTTONUP"}, {0x0203, "WM_LBUTTONDBLCLK"}, {0x0204, "WM_RBUTTONDOWN"}, {0x0205, "WM_RBUTTONUP"},
    {0x0206, "WM_RBUTTONDBLCLK"}, {0x0207, "WM_MBUTTONDOWN"}, {0x0208, "WM_MBUTTONUP"},
    {0x0209, "WM_MBUTTONDBLCLK"}, {0x020A, "WM_MOUSEWHEEL"}, {0x020B, "WM_XBUTTONDOWN"},
    {0x020C, "WM_XBUTTONUP"}, {0x020D, "WM_XBUTTONDBLCLK"}, {0x020E, "WM_MOUSEHWHEEL"},
    {0x0210, "WM_PARENTNOTIFY"}, {0x0211, "WM_ENTERMENULOOP"}, {0x0212, "WM_EXITMENULOOP"},
    {0x0213, "WM_NEXTMENU"}, {0x0214, "WM_SIZING"}, {0x0215, "WM_CAPTURECHANGED"}, {0x0216, "WM_MOVING"},
    {0x0218, "WM_POWERBROADCAST"}, {0x0219, "WM_DEVICECHANGE"}, {0x0220, "WM_MDICREATE"},
    {0x0221, "WM_MDIDESTROY"}, {0x0222, "WM_MDIACTIVATE"}, {0x0223, "WM_MDIRESTORE"}, {0x0224, "WM_MDINEXT"},
    {0x0225, "WM_MDIMAXIMIZE"}, {0x0226, "WM_MDITILE"}, {0x0227, "WM_MDICASCADE"},
    {0x0228, "WM_MDIICONARRANGE"}, {0x0229, "WM_MDIGETACTIVE"}, {0x0230, "WM_MDISETMENU"},
    {0x0231, "WM_ENTERSIZEMOVE"}, {0x0232, "WM_EXITSIZEMOVE"}, {0x0233, "WM_DROPFILES"},
    {0x0234, "WM_MDIREFRESHMENU"}, {0x0281, "WM_IME_SETCONTEXT"}, {0x0282, "WM_IME_NOTIFY"},
    {0x0283, "WM_IME_CONTROL"}, {0x0284, "WM_IME_COMPOSITIONFULL"}, {0x0285, "WM_IME_SELECT"},
    {0x0286, "WM_IME_CHAR"}, {0x0288, "WM_IME_REQUEST"}, {0x0290, "WM_IME_KEYDOWN"}, {0x0291, "WM_IME_KEYUP"},
    {0x02A0, "WM_NCMOUSEHOVER"}, {0x02A1, "WM_MOUSEHOVER"}, {0x02A2, "WM_NCMOUSELEAVE"},
    {0x02A3, "WM_MOUSELEAVE"}, {0x02B1, "WM_WTSSESSION_CHANGE"}, {0x02E0, "WM_DPICHANGED"},
    {0x0300, "WM_CUT"}, {0x0301, "WM_COPY"}, {0x0302, "WM_PASTE"}, {0x0303, "WM_CLEAR"}, {0x0304, "WM_UNDO"},
    {0x0305, "WM_RENDERFORMAT"}, {0x0306, "WM_RENDERALLFORMATS"}, {0x0307, "WM_DESTROYCLIPBOARD"},
    {0x0308, "WM_DRAWCLIPBOARD"}, {0x0309, "WM_PAINTCLIPBOARD"}, {0x030A, "WM_VSCROLLCLIPBOARD"},
    {0x030B, "WM_SIZECLIPBOARD"}, {0x030C, "WM_ASKCBFORMATNAME"}, {0x030D, "WM_CHANGECBCHAIN"},
    {0x030E, "WM_HSCROLLCLIPBOARD"}, {0x030F, "WM_QUERYNEWPALETTE"}, {0x0310, "WM_PALETTEISCHANGING"},
    {0x0311, "WM_PALETTECHANGED"}, {0x0312, "WM_HOTKEY"}, {0x0313, "the system menu popup message"},
    {0x0317, "WM_PRINT"}, {0x0318, "WM_PRINTCLIENT"}, {0x0319, "WM_APPCOMMAND"}, {0x031A, "WM_THEMECHANGED"},
    {0x031D, "WM_CLIPBOARDUPDATE"}, {0x031E, "WM_DWMCOMPOSITIONCHANGED"}, {0x033F, "WM_GETTITLEBARINFOEX"},
};

std::string MessageText(UINT message)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", message);
    for (const MessageName &known : NAMES) {
        if (known.message == message)
            return std::string(known.name) + " (" + number + ")";
    }
    if (message >= 0xC000) {
        WCHAR name[128] = {};
        if (GetClipboardFormatNameW(message, name, 128) > 0)
            return "registered message \"" + Printable(name) + "\" (" + number + ")";
    }
    return std::string("message ") + number;
}

struct CommandName {
    WPARAM command;
    const char *name;
};

const CommandName SYSTEM_COMMANDS[] = {
    {SC_SIZE, "SC_SIZE"}, {SC_MOVE, "SC_MOVE"}, {SC_MINIMIZE, "SC_MINIMIZE"}, {SC_MAXIMIZE, "SC_MAXIMIZE"},
    {SC_NEXTWINDOW, "SC_NEXTWINDOW"}, {SC_PREVWINDOW, "SC_PREVWINDOW"}, {SC_CLOSE, "SC_CLOSE"},
    {SC_VSCROLL, "SC_VSCROLL"}, {SC_HSCROLL, "SC_HSCROLL"}, {SC_MOUSEMENU, "SC_MOUSEMENU"},
    {SC_KEYMENU, "SC_KEYMENU"}, {SC_RESTORE, "SC_RESTORE"}, {SC_DEFAULT, "SC_DEFAULT"},
    {SC_CONTEXTHELP, "SC_CONTEXTHELP"},
};

// What a system command's wParam says: " (SC_KEYMENU, and bits above the
// low 16 set)", or empty for no known command.
std::string SystemCommandText(WPARAM wParam)
{
    for (const CommandName &known : SYSTEM_COMMANDS) {
        if ((wParam & 0xFFF0) != known.command)
            continue;
        char low[48] = "";
        if (wParam & 0xF)
            std::snprintf(low, sizeof low, " with %u in the low four bits", (unsigned)(wParam & 0xF));
        return std::string(" (") + known.name + low + (wParam & HIGH_NOISE ? ", and bits above the low 16 set" : "") +
               ")";
    }
    return "";
}

std::string DeliveryText(const Delivery &delivery)
{
    static const char *const WAYS[] = {"posted to the window", "posted to the main thread", "sent to the window"};
    Pointers pointers = delivery.way == SENT ? PointersOf(delivery.message) : NONE;
    char wParam[32], lParam[32];
    std::snprintf(wParam, sizeof wParam, "0x%llX", (unsigned long long)delivery.pair.wParam);
    std::snprintf(lParam, sizeof lParam, "0x%llX", (unsigned long long)(ULONG_PTR)delivery.pair.lParam);
    std::string text = MessageText(delivery.message) + " with wParam " +
                       (pointers & W_POINTER ? "pointing at zeros"
                        : pointers & W_SIZE  ? "the buffer's size"
                                             : wParam) +
                       (delivery.message == WM_SYSCOMMAND ? SystemCommandText(delivery.pair.wParam) : "") +
                       ", lParam " + (pointers & L_POINTER ? "pointing at zeros" : lParam);
    return text + ", " + WAYS[delivery.way];
}

// Every delivery of one message number, in the order the sweep makes them:
// the posted ones first, so that the thread takes them while the sent
// ones and the checks that follow go back and forth.
std::vector<Delivery> DeliveriesOf(UINT message)
{
    std::vector<Delivery> deliveries;
    std::vector<Pair> pairs = PairsOf(message);
    for (Way way : {POSTED, POSTED_TO_THREAD, SENT}) {
        for (const Pair &pair : pairs)
            deliveries.push_back({message, pair, way});
    }
    return deliveries;
}

// --- The program under the sweep --------------------------------------------

struct Target {
    PROCESS_INFORMATION process;
    HWND host;
    DWORD thread;
};

bool StartTarget(Target *target)
{
    *target = Target();
    if (!StartProduct(ProductCommandLine(L"1 h \"message sweep\""), &target->process)) {
        ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
        return false;
    }
    if (!WaitForBox(target->process.dwProcessId, ReminderBox(L"message sweep"))) {
        ADD_FAILURE() << LastWaitSaw();
        return false;
    }
    target->host = WaitForHostWindow(target->process.dwProcessId);
    if (!target->host) {
        ADD_FAILURE() << LastWaitSaw();
        return false;
    }
    target->thread = GetWindowThreadProcessId(target->host, NULL);
    return true;
}

// Zeros for the pointers of sent messages; what the program writes back
// lands here and is cleared before the next.
WCHAR g_zeros[32768];

// The pair as it is sent: pointers point at the zeros.
Pair SentPair(UINT message, Pair pair)
{
    Pointers pointers = PointersOf(message);
    if (pointers & W_POINTER)
        pair.wParam = (WPARAM)g_zeros;
    if (pointers & W_SIZE)
        pair.wParam = sizeof g_zeros / sizeof g_zeros[0];
    if (pointers & L_POINTER)
        pair.lParam = (LPARAM)g_zeros;
    return pair;
}

// Delivers it; false only when a sent message was not answered in time.
bool Deliver(const Target &target, const Delivery &delivery)
{
    switch (delivery.way) {
    case POSTED:
        PostMessageW(target.host, delivery.message, delivery.pair.wParam, delivery.pair.lParam);
        return true;
    case SENT: {
        Pair sent = SentPair(delivery.message, delivery.pair);
        std::fill(std::begin(g_zeros), std::end(g_zeros), 0);
        DWORD start = GetTickCount();
        if (SendMessageTimeoutW(target.host, delivery.message, sent.wParam, sent.lParam, SMTO_NORMAL, ANSWER_LIMIT_MS,
                                NULL))
            return true;
        // A failure before the time was up is the system refusing the
        // message: nothing reached the program.
        return GetTickCount() - start < ANSWER_LIMIT_MS;
    }
    case POSTED_TO_THREAD:
        PostThreadMessageW(target.thread, delivery.message, delivery.pair.wParam, delivery.pair.lParam);
        return true;
    }
    return true;
}

// What is wrong with the program now, or empty.
std::string CheckTarget(const Target &target)
{
    std::string problem;
    if (!IsWindow(target.host))
        problem = "its window is gone, though the program still runs";
    // Twice: a sent message goes before the posted ones still queued, and
    // between the two answers the thread takes what was posted.
    for (int round = 0; round < 2 && problem.empty(); ++round) {
        DWORD_PTR result;
        if (!SendMessageTimeoutW(target.host, WM_NULL, 0, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, &result))
            problem = "it did not answer WM_NULL within 5 s (error " + std::to_string(GetLastError()) + ")";
    }
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (problem.empty() && GetGUIThreadInfo(target.thread, &info)) {
        const DWORD MODAL = GUI_INMENUMODE | GUI_INMOVESIZE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE;
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%lX", (unsigned long)info.flags);
        if (info.flags & MODAL)
            problem = std::string("its main thread is in a menu or move/size loop (GUITHREADINFO flags ") + flags +
                      "), where the Exit command and WM_CLOSE no longer end it";
        else if (info.hwndCapture)
            problem = "its window holds the mouse capture: the main thread is in a tracking loop";
    }
    // A program on its way out fails the checks above first.
    ExitCode code = WaitForExit(target.process, problem.empty() ? 0 : 1000);
    if (code != STILL_ACTIVE)
        return "the program ended with exit code " + DescribeExitCode(code);
    return problem;
}

// Replays these message numbers' deliveries one at a time on a fresh
// program; the first after which it fails, or empty.
std::string Replay(const std::vector<UINT> &messages)
{
    Target target;
    if (!StartTarget(&target))
        return "";
    std::string found;
    for (UINT message : messages) {
        for (const Delivery &delivery : DeliveriesOf(message)) {
            bool answered = Deliver(target, delivery);
            // Time for the thread to take a posted message before the
            // checks, so that the one named is the one that did it.
            if (delivery.way != SENT)
                Sleep(REPLAY_SETTLE_MS);
            std::string now = answered ? CheckTarget(target) : "it did not answer within 5 s";
            if (!now.empty()) {
                found = DeliveryText(delivery) + ": " + now;
                break;
            }
        }
        if (!found.empty())
            break;
    }
    EndProduct(&target.process);
    return found;
}

// Names the delivery that did it. A posted message may be taken only after
// the checks of its own number, so the number before is tried too.
std::string FindTheDelivery(UINT previous, UINT message, const std::string &problem)
{
    std::string found = Replay({message});
    if (found.empty() && previous != message)
        found = Replay({previous, message});
    if (found.empty())
        found = "after " + MessageText(message) + ": " + problem +
                " (the replay of this message and the one before did not do it again)";
    return found;
}

// The line that scripts/test.sh shows for each runner.
void ReportSweep(const std::string &what, DWORD start)
{
    std::printf("message sweep: %s in %.1f s, %s %s, %d-bit\n", what.c_str(), (GetTickCount() - start) / 1000.0,
                WineMajorVersion() ? "under" : "on", PlatformName().c_str(), (int)sizeof(void *) * 8);
}

// After a sweep the box must still be there, and WM_CLOSE must still end
// the program with 0 and leave no window.
void ExpectBoxAndWmCloseStillWork(Target *target)
{
    EXPECT_NE(WaitForBox(target->process.dwProcessId, ReminderBox(L"message sweep")), nullptr)
        << "the box is gone and did not come back: " << LastWaitSaw();
    PostMessageW(target->host, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(target->process), 0u) << "WM_CLOSE after the sweep";
    EXPECT_TRUE(TopLevelWindows(target->process.dwProcessId).empty()) << "windows left after WM_CLOSE";
    EndProduct(&target->process);
}

TEST(MessageSweep, AnyMessageLeavesTheProgramRunningAndAnswering)
{
    Target target;
    ASSERT_TRUE(StartTarget(&target));
    const std::vector<UINT> messages = SweptMessages();
    DWORD start = GetTickCount();
    size_t delivered = 0;
    std::string shownBy;
    UINT previous = messages.front();
    for (UINT message : messages) {
        // A word every 64 numbers, so that a slow machine's sweep is not
        // taken for a hang.
        if (message % 64 == 0)
            ReportProgress("at " + MessageText(message));
        std::string problem;
        for (const Delivery &delivery : DeliveriesOf(message)) {
            ++delivered;
            if (!Deliver(target, delivery)) {
                problem = DeliveryText(delivery) + ": it did not answer within 5 s";
                break;
            }
        }
        if (problem.empty())
            problem = CheckTarget(target);
        if (!problem.empty()) {
            EndProduct(&target.process);
            FAIL() << FindTheDelivery(previous, message, problem) << "\n(in the sweep, after " << MessageText(message)
                   << ": " << problem << ")";
        }
        previous = message;
        // DefWindowProc shows a hidden window on a restore or maximise.
        if (shownBy.empty() && IsWindowVisible(target.host))
            shownBy = MessageText(message);
    }
    ReportSweep(std::to_string(delivered) + " deliveries of " + std::to_string(messages.size()) + " message numbers",
                start);
    if (!shownBy.empty())
        std::printf("message sweep: the window was shown, first after %s: the default handling of that "
                    "message shows it\n",
                    shownBy.c_str());
    ExpectBoxAndWmCloseStillWork(&target);
}

// --- Points on the window's own parts ------------------------------------------
//
// Fixed parameters never land on the window, so no default handling that
// hit-tests a point ever reaches its caption, buttons, frame or menu bar.
// Here every message that carries a point is aimed at each part of the
// window in turn, read off the window and the system's metrics and
// confirmed by the window's own hit test.

enum Coordinates { SCREEN, CLIENT, NO_POINT };

// How a message carries its point and hit-test code.
struct PointMessage {
    UINT message;
    Coordinates coordinates;
    // wParam and the high word of lParam, given the part's hit-test code;
    // the point, or the code for messages without one, goes into lParam.
    WPARAM (*wParam)(HWND host, LRESULT hit);
    WORD lParamHigh;
};

WPARAM Zero(HWND, LRESULT) { return 0; }
WPARAM Hit(HWND, LRESULT hit) { return (WPARAM)hit; }
WPARAM XButtonHit(HWND, LRESULT hit) { return MAKEWPARAM(hit, XBUTTON1); }
WPARAM Window(HWND host, LRESULT) { return (WPARAM)host; }
WPARAM WheelUp(HWND, LRESULT) { return MAKEWPARAM(0, WHEEL_DELTA); }
WPARAM LeftButton(HWND, LRESULT) { return MK_LBUTTON; }
WPARAM RightButton(HWND, LRESULT) { return MK_RBUTTON; }
WPARAM MiddleButton(HWND, LRESULT) { return MK_MBUTTON; }
WPARAM XButton(HWND, LRESULT) { return MAKEWPARAM(MK_XBUTTON1, XBUTTON1); }
// The system commands that take the point where the mouse chose them,
// with the code that a press on that part puts in their low bits.
WPARAM MouseMenu(HWND, LRESULT hit) { return SC_MOUSEMENU | (hit == HTSYSMENU || hit == HTMENU ? hit : 0); }
WPARAM Move(HWND, LRESULT hit) { return SC_MOVE | (hit == HTCAPTION ? HTCAPTION : 0); }
// The same with every bit above the low 16 set, which the system ignores.
WPARAM NoisyMouseMenu(HWND host, LRESULT hit) { return MouseMenu(host, hit) | HIGH_NOISE; }
WPARAM NoisyMove(HWND host, LRESULT hit) { return Move(host, hit) | HIGH_NOISE; }
WPARAM Size(HWND, LRESULT hit)
{
    return SC_SIZE | (hit >= HTLEFT && hit <= HTBOTTOMRIGHT ? hit - HTLEFT + WMSZ_LEFT : 0);
}
WPARAM HScroll(HWND, LRESULT) { return SC_HSCROLL; }
WPARAM VScroll(HWND, LRESULT) { return SC_VSCROLL; }
WPARAM ContextHelp(HWND, LRESULT) { return SC_CONTEXTHELP; }

const PointMessage POINT_MESSAGES[] = {
    // The frame's mouse messages: a screen point, and its code in wParam.
    {WM_NCMOUSEMOVE, SCREEN, Hit, 0},
    {WM_NCLBUTTONDOWN, SCREEN, Hit, 0},
    {WM_NCLBUTTONUP, SCREEN, Hit, 0},
    {WM_NCLBUTTONDBLCLK, SCREEN, Hit, 0},
    {WM_NCRBUTTONDOWN, SCREEN, Hit, 0},
    {WM_NCRBUTTONUP, SCREEN, Hit, 0},
    {WM_NCRBUTTONDBLCLK, SCREEN, Hit, 0},
    {WM_NCMBUTTONDOWN, SCREEN, Hit, 0},
    {WM_NCMBUTTONUP, SCREEN, Hit, 0},
    {WM_NCMBUTTONDBLCLK, SCREEN, Hit, 0},
    {WM_NCXBUTTONDOWN, SCREEN, XButtonHit, 0},
    {WM_NCXBUTTONUP, SCREEN, XButtonHit, 0},
    {WM_NCXBUTTONDBLCLK, SCREEN, XButtonHit, 0},
    {WM_NCMOUSEHOVER, SCREEN, Hit, 0},
    // The client area's: the same point in client coordinates, which
    // are negative above and left of the client area.
    {WM_MOUSEMOVE, CLIENT, Zero, 0},
    {WM_LBUTTONDOWN, CLIENT, LeftButton, 0},
    {WM_LBUTTONUP, CLIENT, Zero, 0},
    {WM_LBUTTONDBLCLK, CLIENT, LeftButton, 0},
    {WM_RBUTTONDOWN, CLIENT, RightButton, 0},
    {WM_RBUTTONUP, CLIENT, Zero, 0},
    {WM_RBUTTONDBLCLK, CLIENT, RightButton, 0},
    {WM_MBUTTONDOWN, CLIENT, MiddleButton, 0},
    {WM_MBUTTONUP, CLIENT, Zero, 0},
    {WM_MBUTTONDBLCLK, CLIENT, MiddleButton, 0},
    {WM_XBUTTONDOWN, CLIENT, XButton, 0},
    {WM_XBUTTONUP, CLIENT, XButton, 0},
    {WM_XBUTTONDBLCLK, CLIENT, XButton, 0},
    {WM_MOUSEHOVER, CLIENT, Zero, 0},
    // Screen points without a code.
    {WM_NCHITTEST, SCREEN, Zero, 0},
    {WM_CONTEXTMENU, SCREEN, Window, 0},
    {WM_MOUSEWHEEL, SCREEN, WheelUp, 0},
    {WM_MOUSEHWHEEL, SCREEN, WheelUp, 0},
    {0x0313, SCREEN, Zero, 0},   // the system menu popup, as the taskbar sends it
    {WM_SYSCOMMAND, SCREEN, MouseMenu, 0},
    {WM_SYSCOMMAND, SCREEN, Move, 0},
    {WM_SYSCOMMAND, SCREEN, NoisyMouseMenu, 0},
    {WM_SYSCOMMAND, SCREEN, NoisyMove, 0},
    {WM_SYSCOMMAND, SCREEN, Size, 0},
    {WM_SYSCOMMAND, SCREEN, HScroll, 0},
    {WM_SYSCOMMAND, SCREEN, VScroll, 0},
    {WM_SYSCOMMAND, SCREEN, ContextHelp, 0},
    // The code without a point: the mouse message in lParam's high word.
    {WM_SETCURSOR, NO_POINT, Window, WM_MOUSEMOVE},
    {WM_SETCURSOR, NO_POINT, Window, WM_LBUTTONDOWN},
    {WM_SETCURSOR, NO_POINT, Window, WM_RBUTTONDOWN},
    {WM_MOUSEACTIVATE, NO_POINT, Window, WM_LBUTTONDOWN},
    {WM_MOUSEACTIVATE, NO_POINT, Window, WM_RBUTTONDOWN},
};

// A press (or double click) on the close button starts the click that the
// release there finishes, and a double click on the system menu icon is
// the close command by another name: left out, as the close command is.
// The release on the close button is delivered: with no press before it,
// it must leave the program running.
bool IsCloseGesture(UINT message, LRESULT hit)
{
    switch (message) {
    case WM_NCLBUTTONDOWN:
        return hit == HTCLOSE;
    case WM_NCLBUTTONDBLCLK:
        return hit == HTCLOSE || hit == HTSYSMENU;
    }
    return false;
}

struct AimedDelivery {
    Delivery delivery;
    const Part *part;
    bool visible;
};

std::string AimedText(const AimedDelivery &aimed)
{
    char point[48];
    std::snprintf(point, sizeof point, "screen point %ld,%ld", aimed.part->screen.x, aimed.part->screen.y);
    std::string text = DeliveryText(aimed.delivery);
    return text + ", aimed at " + aimed.part->name + " (" + point + ", " + HitText(aimed.part->hit) + "), " +
           (aimed.visible ? "the window marked visible" : "the window hidden");
}

// Whether the window is still where the sweep aimed at its parts, neither
// maximised nor minimised. The messages that maximise or minimise it are
// the default handling at work, and no failure, but the parts must stay
// where they were aimed.
bool InPlace(HWND host, const RECT &aimedAt)
{
    RECT now = {};
    return GetWindowRect(host, &now) && EqualRect(&now, &aimedAt) && !IsZoomed(host) && !IsIconic(host);
}

// Puts the window back where it was aimed at, hidden or marked visible as
// the sweep has it; empty, or what could not be put back.
std::string PutBack(HWND host, const RECT &aimedAt, bool visible, bool *moved)
{
    *moved = !InPlace(host, aimedAt);
    if (!*moved && (IsWindowVisible(host) != 0) == visible)
        return "";
    if (IsZoomed(host) || IsIconic(host))
        SendMessageTimeoutW(host, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, NULL);
    SetWindowPos(host, NULL, aimedAt.left, aimedAt.top, aimedAt.right - aimedAt.left, aimedAt.bottom - aimedAt.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(host, SW_HIDE);
    if (visible)
        SendMessageTimeoutW(host, WM_SETREDRAW, TRUE, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, NULL);
    if (InPlace(host, aimedAt) && (IsWindowVisible(host) != 0) == visible)
        return "";
    RECT now = {};
    GetWindowRect(host, &now);
    char text[128];
    std::snprintf(text, sizeof text, "window at %ld,%ld-%ld,%ld%s%s%s", now.left, now.top, now.right, now.bottom,
                  IsZoomed(host) ? ", maximised" : "", IsIconic(host) ? ", minimised" : "",
                  IsWindowVisible(host) ? ", visible" : ", hidden");
    return text;
}

TEST(MessageSweep, PointsOnEachPartOfTheWindowLeaveTheProgramRunningAndAnswering)
{
    Target target;
    ASSERT_TRUE(StartTarget(&target));
    std::string problem;
    const std::vector<Part> parts = AimAtParts(target.host, &problem);
    if (parts.empty()) {
        EndProduct(&target.process);
        FAIL() << problem;
    }
    RECT aimedAt = {};
    ASSERT_TRUE(GetWindowRect(target.host, &aimedAt)) << "error " << GetLastError();

    DWORD start = GetTickCount();
    size_t delivered = 0;
    std::string movedBy;
    for (bool visible : {false, true}) {
        if (visible) {
            SendMessageTimeoutW(target.host, WM_SETREDRAW, TRUE, 0, SMTO_NORMAL, ANSWER_LIMIT_MS, NULL);
            if (!IsWindowVisible(target.host)) {
                EndProduct(&target.process);
                FAIL() << "WM_SETREDRAW did not mark the window visible";
            }
        }
        for (const Part &part : parts) {
            ReportProgress(std::string(visible ? "shown" : "hidden") + ", at " + part.name);
            POINT client = part.screen;
            ScreenToClient(target.host, &client);
            for (const PointMessage &message : POINT_MESSAGES) {
                if (IsCloseGesture(message.message, part.hit))
                    continue;
                Pair pair = {message.wParam(target.host, part.hit), 0};
                switch (message.coordinates) {
                case SCREEN:
                    pair.lParam = MAKELPARAM(part.screen.x, part.screen.y);
                    break;
                case CLIENT:
                    pair.lParam = MAKELPARAM(client.x, client.y);
                    break;
                case NO_POINT:
                    pair.lParam = MAKELPARAM(part.hit, message.lParamHigh);
                    break;
                }
                for (Way way : {POSTED, SENT}) {
                    AimedDelivery aimed = {{message.message, pair, way}, &part, visible};
                    ++delivered;
                    problem = Deliver(target, aimed.delivery) ? CheckTarget(target) : "it did not answer within 5 s";
                    bool moved = false;
                    if (problem.empty()) {
                        std::string stuck = PutBack(target.host, aimedAt, visible, &moved);
                        if (!stuck.empty())
                            problem = "the sweep could not put the window back where it was aimed at: " + stuck;
                    }
                    if (!problem.empty()) {
                        EndProduct(&target.process);
                        FAIL() << AimedText(aimed) << ": " << problem;
                    }
                    if (moved && movedBy.empty())
                        movedBy = AimedText(aimed);
                }
            }
        }
    }
    ReportSweep(std::to_string(delivered) + " deliveries aimed at " + std::to_string(parts.size()) +
                    " parts of the window",
                start);
    if (!movedBy.empty())
        std::printf("message sweep: the window was maximised, minimised or moved, first by %s: the default "
                    "handling of that message does it, and the sweep put it back\n",
                    movedBy.c_str());
    ExpectBoxAndWmCloseStillWork(&target);
}

}  // namespace
