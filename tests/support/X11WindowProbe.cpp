/*
 * Asks the X server about windows and sends it a close request over the connection from
 * X11::connection(). The queries are synchronous: each request is followed by a wait for its
 * reply, and a missing connection or reply turns into an empty or zero result instead of an error.
 * Finding windows by title goes another way, through an xdotool process and the numbers it prints.
 */
#include "support/X11WindowProbe.h"

#include "platform/X11.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <memory>

namespace TestSupport {

namespace {

// xcb hands out replies allocated with malloc, so the owner must release them with free() and not
// delete.
struct Freed {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freed>;

} // namespace

QList<quint32> propertyValues(xcb_window_t window, const char* property) {
    xcb_connection_t* c = X11::connection();
    QList<quint32> values;
    if (!c)
        return values;
    // The length limit counts 32-bit units, so at most 1024 values are read. The null last
    // argument drops error details; an error then shows only as a null reply.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, X11::atom(property), XCB_ATOM_ANY, 0, 1024), nullptr));
    // A property the window does not have comes back with format 0, so it ends here too.
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int index = 0; index < count; ++index)
        values.append(data[index]);
    return values;
}

QRect rootGeometry(xcb_window_t window) {
    xcb_connection_t* c = X11::connection();
    if (!c)
        return {};
    // The geometry reply gives a position relative to the parent, which may be a frame, so only
    // its size is used; the position comes from translating the window's own point (0, 0) to root
    // coordinates.
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, X11::rootWindow(), 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

bool isViewable(xcb_window_t window) {
    xcb_connection_t* c = X11::connection();
    if (!c)
        return false;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t inputFocus() {
    xcb_connection_t* c = X11::connection();
    if (!c)
        return 0;
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return focus ? focus->focus : 0;
}

void requestClose(xcb_window_t window) {
    xcb_connection_t* c = X11::connection();
    if (!c)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = X11::atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // a pager or similar tool asks, as a test does
    // The message goes to the root window with the substructure masks because that is where a
    // window manager listens for such requests.
    xcb_send_event(c, 0, X11::rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

QList<xcb_window_t> visibleWindowsNamed(const QString& title) {
    // xdotool matches a POSIX extended expression: its special characters are escaped.
    QString pattern = QStringLiteral("^");
    // A title "a.b" becomes ^a\.b$, so the dot matches only a dot and longer titles do not match.
    for (const QChar character : title) {
        if (QStringLiteral(".[]{}()\\*+?^$|").contains(character))
            pattern += QLatin1Char('\\');
        pattern += character;
    }
    pattern += QLatin1Char('$');
    const ProcessResult found =
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                               QStringLiteral("--name"), pattern});
    QList<xcb_window_t> windows;
    for (const QByteArray& line : found.standardOutput.split('\n')) {
        bool ok = false;
        // The empty piece after the last newline fails to convert and is skipped; output with no
        // numbers gives an empty list.
        const uint id = line.trimmed().toUInt(&ok);
        if (ok)
            windows.append(id);
    }
    return windows;
}

} // namespace TestSupport
