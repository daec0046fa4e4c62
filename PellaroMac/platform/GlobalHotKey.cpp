/*
 * Turns a keysym and modifier flags into grabs on the X root window and reports matching presses
 * through a callback. Grabbing resolves the key and modifiers against the current mapping,
 * requests one grab per lock-key state, and installs the event filter only once all are granted.
 * The resolved values are kept, because the filter compares events with them and ungrabbing must
 * repeat them. A QCoreApplication must exist before grabbing.
 */
#include "platform/GlobalHotKey.h"

#include "platform/X11.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;
// The eight core modifier bits; the rest of a key event's state is buttons and the layout group.
constexpr uint16_t modifierBits = 0x00ff;

// Tries the right-hand key only when the left one is bound to no modifier. Having neither is
// reported as none, since a zero mask would grab the key without that modifier.
std::optional<uint16_t> maskOfEither(xcb_keysym_t left, xcb_keysym_t right) {
    uint16_t mask = X11::modifierMaskOf(left);
    if (mask == 0)
        mask = X11::modifierMaskOf(right);
    if (mask == 0)
        return std::nullopt;
    return mask;
}

} // namespace

GlobalHotKey::GlobalHotKey(xcb_keysym_t keysym, unsigned modifiers)
    : m_keysym(keysym), m_modifiers(modifiers) {}

GlobalHotKey::~GlobalHotKey() {
    ungrab();
}

bool GlobalHotKey::grab() {
    if (m_grabbed)
        return true;
    xcb_connection_t* connection = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    if (!connection || root == 0)
        return false;
    const xcb_keycode_t keycode = X11::keycodeOf(m_keysym);
    // Zero in a grab request means any key, so it must not reach the server.
    if (keycode == 0)
        return false;

    // Super, Alt and Num Lock sit on whichever ModN the server maps them to; only Shift, Lock and
    // Control have fixed bits.
    uint16_t mask = 0;
    if (m_modifiers & Shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (m_modifiers & Control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (m_modifiers & Alt) {
        const auto alt = maskOfEither(keysymAltL, keysymAltR);
        if (!alt)
            return false;
        mask |= *alt;
    }
    if (m_modifiers & Super) {
        const auto super = maskOfEither(X11::keysymSuperL, X11::keysymSuperR);
        if (!super)
            return false;
        mask |= *super;
    }
    uint16_t numLock = X11::modifierMaskOf(X11::keysymNumLock);
    // If Num Lock shares a bit with a wanted modifier, ignoring it would strip that bit from each
    // event and the state could never equal the mask.
    if (numLock & mask)
        numLock = 0;
    const uint16_t capsLock = (mask & XCB_MOD_MASK_LOCK) ? 0 : XCB_MOD_MASK_LOCK;

    // X matches modifiers exactly, so each lock state needs its own grab. With Caps Lock at 0x02
    // and Num Lock at 0x10 the variants are 0, 0x02, 0x10 and 0x12; without Num Lock just 0 and
    // 0x02 remain.
    std::vector<uint16_t> variants = {0};
    for (const uint16_t lock : {capsLock, numLock, static_cast<uint16_t>(capsLock | numLock)}) {
        if (lock != 0 && std::find(variants.begin(), variants.end(), lock) == variants.end())
            variants.push_back(lock);
    }

    // All requests are queued before the first reply is awaited, which saves round trips. Cookies
    // and variants share their indexes.
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t variant : variants) {
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, static_cast<uint16_t>(mask | variant),
                                               keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::vector<uint16_t> granted;
    for (std::size_t index = 0; index < cookies.size(); ++index) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookies[index]))
            std::free(error);
        else
            granted.push_back(variants[index]);
    }
    // A partial set would make the key depend on the lock keys, so the granted grabs are given
    // back. The flush sends those requests now instead of leaving them in the buffer.
    if (granted.size() != variants.size()) {
        for (const uint16_t variant : granted)
            xcb_ungrab_key(connection, keycode, root, static_cast<uint16_t>(mask | variant));
        xcb_flush(connection);
        return false;
    }

    m_root = root;
    m_keycode = keycode;
    m_mask = mask;
    m_ignoredMask = static_cast<uint16_t>(capsLock | numLock);
    m_variants = std::move(variants);
    m_grabbed = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

// Uses the stored root, keycode and masks, as the keyboard mapping may have changed since the
// grab. The application and the connection are each checked, since this also runs from the
// destructor, when either may be gone.
void GlobalHotKey::ungrab() {
    if (!m_grabbed)
        return;
    m_grabbed = false;
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    if (xcb_connection_t* connection = X11::connection()) {
        for (const uint16_t variant : m_variants)
            xcb_ungrab_key(connection, m_keycode, m_root, static_cast<uint16_t>(m_mask | variant));
        xcb_flush(connection);
    }
    m_variants.clear();
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_grabbed || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client with SendEvent; masking it off leaves the
    // event type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (press->event != m_root || press->detail != m_keycode)
        return false;
    // Drops button, group and lock bits before comparing. With a mask of 0x40 and Num Lock at 0x10
    // turned on, a state of 0x50 becomes 0x40 and matches, while an extra Shift still makes it
    // differ.
    const uint16_t state = press->state & modifierBits & static_cast<uint16_t>(~m_ignoredMask);
    if (state != m_mask)
        return false;
    if (onPress)
        onPress(press->time);
    // Returning true keeps Qt from handling the press any further, even when no callback is set.
    return true;
}
