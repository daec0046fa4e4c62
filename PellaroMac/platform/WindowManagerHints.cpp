/*
 * Passes EWMH hints for a window to the window manager over Qt's X connection, by one of two
 * routes. A window not yet visible gets its properties written directly; for a visible one the
 * same wishes go as client messages to the root window. Activation goes as such a message too when
 * a user time is known. xcb only buffers these requests, so each path that uses it ends with a
 * flush.
 */
#include "platform/WindowManagerHints.h"

#include "platform/X11.h"
#include "platform/XcbReply.h"

#include <QList>
#include <QWindow>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace WindowManagerHints {

namespace {

constexpr quint32 everyDesktop = 0xFFFFFFFF;
// _NET_ACTIVE_WINDOW's source indication for a normal application.
constexpr quint32 sourceApplication = 1;
// _NET_WM_STATE's action that adds states.
constexpr quint32 stateAdd = 1;

// A missing property, another type and a failed request all give an empty list. The 1024 counts
// 32-bit units, so at most that many atoms are read.
QList<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    QList<xcb_atom_t> atoms;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return atoms;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes / 4 = 3 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / static_cast<int>(sizeof(xcb_atom_t));
    for (int index = 0; index < count; ++index)
        atoms.append(values[index]);
    return atoms;
}

// The message has room for five values, so data must not be longer; places it leaves out stay 0.
void sendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         std::initializer_list<quint32> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    int index = 0;
    for (const quint32 value : data)
        message.data.data32[index++] = value;
    xcb_send_event(connection, 0, X11::rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

void keepOnEveryDesktopAboveOthers(QWindow* window) {
    xcb_connection_t* connection = X11::connection();
    if (!connection || !window)
        return;
    // winId() creates the native window if there is none yet, so the properties can be set before
    // the first show.
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t desktopProperty = X11::atom("_NET_WM_DESKTOP");
    const xcb_atom_t stateProperty = X11::atom("_NET_WM_STATE");
    const QList<xcb_atom_t> wanted{X11::atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                   X11::atom("_NET_WM_STATE_SKIP_PAGER"), X11::atom("_NET_WM_STATE_ABOVE")};

    if (!window->isVisible()) {
        // Read by the window manager when it takes the window on.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktopProperty, XCB_ATOM_CARDINAL, 32, 1,
                            &everyDesktop);
        // Replacing overwrites the whole property, so states already present are read first and
        // kept, and a wanted one is not added twice.
        QList<xcb_atom_t> states = atomList(connection, id, stateProperty);
        for (const xcb_atom_t state : wanted) {
            if (state != XCB_ATOM_NONE && !states.contains(state))
                states.append(state);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, stateProperty, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.constData());
    } else {
        // A window manager may still have been forgetting the withdrawn window when it was mapped
        // again, erasing the properties as it went; requests about a mapped window always count.
        sendToWindowManager(connection, id, desktopProperty, {everyDesktop, sourceApplication});
        // One state message carries at most two states, so three need two messages; the 0 below
        // fills the unused place.
        sendToWindowManager(connection, id, stateProperty,
                            {stateAdd, wanted[0], wanted[1], sourceApplication});
        sendToWindowManager(connection, id, stateProperty, {stateAdd, wanted[2], 0, sourceApplication});
    }
    xcb_flush(connection);
}

void activate(QWindow* window, std::optional<quint32> userTime) {
    if (!window)
        return;
    xcb_connection_t* connection = X11::connection();
    if (!connection || !userTime) {
        window->requestActivate();
        return;
    }
    sendToWindowManager(connection, static_cast<xcb_window_t>(window->winId()),
                        X11::atom("_NET_ACTIVE_WINDOW"), {sourceApplication, *userTime, X11::activeWindow()});
    xcb_flush(connection);
}

} // namespace WindowManagerHints
