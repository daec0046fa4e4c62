#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <xcb/xcb.h>

// What the X server and its window manager make of a window, read on Qt's own X connection.
namespace TestSupport {

// The atoms in a window's 32-bit property (an ATOM or CARDINAL list); empty when it has none.
QList<quint32> propertyValues(xcb_window_t window, const char* property);
// Where the window really is on the root window, whatever frame the window manager put around it.
QRect rootGeometry(xcb_window_t window);
bool isViewable(xcb_window_t window);
// The window that holds the keyboard focus.
xcb_window_t inputFocus();
// Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW).
void requestClose(xcb_window_t window);
// The visible top-level windows whose title is exactly the text, as xdotool finds them.
QList<xcb_window_t> visibleWindowsNamed(const QString& title);

} // namespace TestSupport
