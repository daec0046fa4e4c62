/*
 * Wraps Qt's X connection for lookups of windows, atoms and keys. The functions start from
 * connection() and give null, 0 or no value when it is null, so callers need no platform check.
 * Properties and key mappings are read from the server afresh on each call, each at the cost of
 * waiting for a reply; atoms alone are cached. activeWindow() and windowProcessId() share one
 * reader for single 32-bit values.
 */
#include "platform/X11.h"

#include "platform/RunningApplication.h"
#include "platform/XcbReply.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb_keysyms.h>

namespace X11 {

namespace {

// Lists the keycodes that give the keysym, as several keys may; empty when there is none or the
// table cannot be had. The codes are copied because the library's array must be freed.
std::vector<xcb_keycode_t> keycodesOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> result;
    // A fresh table each time, so a layout switched since the last look is seen.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return result;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
            result.push_back(*code);
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return result;
}

} // namespace

xcb_connection_t* connection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow() {
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    // Qt opens the screen that DISPLAY names; its root is the one our grabs and lookups concern.
    const int wanted = screenNumber();
    // For DISPLAY ":0.1" wanted is 1 and the second screen's root is returned. A number beyond the
    // last screen falls back to the first root, and a server without screens gives 0.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    xcb_window_t first = screens.rem > 0 ? screens.data->root : 0;
    for (int index = 0; screens.rem > 0; xcb_screen_next(&screens), ++index) {
        if (index == wanted)
            return screens.data->root;
    }
    return first;
}

int screenNumber() {
    char* host = nullptr;
    int displayNumber = 0;
    int number = 0;
    // A null name makes xcb read DISPLAY: ":0.1" gives display 0 and screen 1. The host string is
    // allocated by xcb and must be freed; on failure it is still null, which free() accepts.
    if (!xcb_parse_display(nullptr, &host, &displayNumber, &number))
        number = 0;
    std::free(host);
    return number;
}

xcb_atom_t atom(const char* name) {
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    // An atom keeps its value as long as the server runs, so entries never expire. The cache has
    // no lock, so calls must stay on one thread. A failed lookup is not stored and is tried again
    // next time.
    static QHash<QByteArray, xcb_atom_t> cache;
    const QByteArray key(name);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(key.size()), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    cache.insert(key, reply->atom);
    return reply->atom;
}

namespace {

// Reads one 32-bit value of the type the caller names, not just cardinals. The length check
// catches a property that has the right type but is empty.
std::optional<quint32> cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection();
    if (!c || window == 0 || property == XCB_ATOM_NONE)
        return std::nullopt;
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr));
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

} // namespace

xcb_window_t activeWindow() {
    return cardinalProperty(rootWindow(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW).value_or(0);
}

std::optional<quint32> windowProcessId(xcb_window_t window) {
    return cardinalProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
}

bool isOwnWindow(xcb_window_t window) {
    if (window == 0 || !connection())
        return false;
    const QWindowList windows = QGuiApplication::allWindows();
    for (QWindow* ours : windows) {
        // Only windows that already have a native window; asking others for winId() would create one.
        if (ours->handle() && ours->winId() == window)
            return true;
    }
    // A window Qt does not list may still belong to this process, so its process id decides;
    // without one it counts as foreign.
    const auto pid = windowProcessId(window);
    return pid && RunningApplication::isOwnProcess(qint64(*pid));
}

xcb_keycode_t keycodeOf(xcb_keysym_t keysym) {
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const std::vector<xcb_keycode_t> codes = keycodesOf(c, keysym);
    return codes.empty() ? 0 : codes.front();
}

// Finds the first of the eight modifiers that holds one of the keysym's keys.
quint16 modifierMaskOf(xcb_keysym_t keysym) {
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const std::vector<xcb_keycode_t> codes = keycodesOf(c, keysym);
    if (codes.empty())
        return 0;
    XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!mapping)
        return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < perModifier; ++slot) {
            // The mapping is eight rows of perModifier keycodes, with 0 for an unused slot. With 4
            // per row, a match at index 17 is modifier 4, slot 1, and gives 1 << 4 = 16, which is
            // Mod2.
            const xcb_keycode_t code = keycodes[modifier * perModifier + slot];
            if (code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end())
                return static_cast<quint16>(1u << modifier);
        }
    }
    return 0;
}

} // namespace X11
