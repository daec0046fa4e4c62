#pragma once

#include <QtGlobal>
#include <optional>
#include <xcb/xcb.h>

// Access to Qt's own X connection, so requests and the key events we filter carry the same
// timestamps Qt uses for window activation. Under any Qt platform other than xcb there is no
// connection: every call gives nothing (a null connection, window 0, no atom).
namespace X11 {

// Qt's connection, or null when the Qt platform is not xcb.
xcb_connection_t* connection();
// The root window of Qt's screen, or 0.
xcb_window_t rootWindow();
// The number of the screen DISPLAY names (the one Qt opened), 0 when it names none.
int screenNumber();
// An interned atom, looked up once per name; XCB_ATOM_NONE without a connection.
xcb_atom_t atom(const char* name);

// The EWMH active window (_NET_ACTIVE_WINDOW on the root), 0 when none or unknown.
xcb_window_t activeWindow();
// The _NET_WM_PID of a window, when it sets one.
std::optional<quint32> windowProcessId(xcb_window_t window);
// Whether the window is a top-level window of this process.
bool isOwnWindow(xcb_window_t window);

// Keycodes of a keysym in the current keyboard layout; the first one, or 0 when no key gives it.
xcb_keycode_t keycodeOf(xcb_keysym_t keysym);
// The modifier bit (Mod1 to Mod5, Shift, Lock, Control) that holds a key of the keysym in the
// server's modifier mapping, or 0 when no modifier does.
quint16 modifierMaskOf(xcb_keysym_t keysym);

// Keysyms used by our grabs and synthetic keys.
inline constexpr xcb_keysym_t keysymV = 0x0076;
inline constexpr xcb_keysym_t keysymControlL = 0xffe3;
inline constexpr xcb_keysym_t keysymControlR = 0xffe4;
inline constexpr xcb_keysym_t keysymSuperL = 0xffeb;
inline constexpr xcb_keysym_t keysymSuperR = 0xffec;
inline constexpr xcb_keysym_t keysymNumLock = 0xff7f;

} // namespace X11
