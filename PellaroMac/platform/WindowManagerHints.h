#pragma once

#include <QtGlobal>
#include <optional>

class QWindow;

// Window-manager requests that Qt has no call for, sent on Qt's own X connection. Under a Qt
// platform other than xcb they do nothing, except that activation falls back to Qt's own request.
namespace WindowManagerHints {

// Puts a window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF), above other windows and out of the
// taskbar and pager (_NET_WM_STATE). Window managers drop both when a window is withdrawn, so this
// belongs before each map, where it sets the properties (Qt keeps the states it finds when it maps),
// and once more right after it, where it asks the window manager.
void keepOnEveryDesktopAboveOthers(QWindow* window);

// Asks the window manager to give the mapped window the keyboard as the answer to the user action
// at userTime (an X server time). Without a time, Qt asks with the time of our latest input event.
void activate(QWindow* window, std::optional<quint32> userTime);

} // namespace WindowManagerHints
