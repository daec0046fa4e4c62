#pragma once

#include <optional>
#include <xcb/xcb.h>

// The X server's current time, the way ICCCM clients learn it: appending nothing to a property of a
// window of our own changes nothing, yet the server reports the change with its current time.
namespace X11ServerTime {

inline void requestTime(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
}

// The time an event carries when it is the answer to requestTime() for that window and property.
inline std::optional<xcb_timestamp_t> answeredTime(const xcb_generic_event_t* event, xcb_window_t window,
                                                   xcb_atom_t property) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return std::nullopt;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window != window || notify->atom != property)
        return std::nullopt;
    return notify->time;
}

} // namespace X11ServerTime
