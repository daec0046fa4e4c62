#include "platform/WindowManagerHints.h"

#include "platform/X11.h"

#include <QList>
#include <QWindow>
#include <cstdlib>
#include <memory>

namespace WindowManagerHints {

namespace {

constexpr quint32 everyDesktop = 0xFFFFFFFF;
// _NET_ACTIVE_WINDOW's source indication for a normal application.
constexpr quint32 sourceApplication = 1;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

QList<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    QList<xcb_atom_t> atoms;
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return atoms;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / static_cast<int>(sizeof(xcb_atom_t));
    for (int index = 0; index < count; ++index)
        atoms.append(values[index]);
    return atoms;
}

} // namespace

void keepOnEveryDesktopAboveOthers(QWindow* window) {
    xcb_connection_t* connection = X11::connection();
    if (!connection || !window)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, X11::atom("_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);

    const xcb_atom_t stateProperty = X11::atom("_NET_WM_STATE");
    QList<xcb_atom_t> states = atomList(connection, id, stateProperty);
    for (const char* name :
         {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}) {
        const xcb_atom_t state = X11::atom(name);
        if (state != XCB_ATOM_NONE && !states.contains(state))
            states.append(state);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, stateProperty, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.constData());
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
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = X11::atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = sourceApplication;
    message.data.data32[1] = *userTime;
    message.data.data32[2] = X11::activeWindow();
    xcb_send_event(connection, 0, X11::rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

} // namespace WindowManagerHints
