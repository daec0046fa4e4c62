#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <vector>
#include <xcb/xcb.h>

// One global key combination as a passive grab on the root window of Qt's X connection. The grab
// is checked: when the server refuses any of its variants (another client holds the combination)
// none is kept. Variants with Caps Lock and Num Lock on are grabbed too, so the key works while
// they are. Presses arrive through Qt's native event filter with their X timestamps.
class GlobalHotKey final : public QAbstractNativeEventFilter {
public:
    enum Modifier : unsigned {
        Shift = 1u << 0,
        Control = 1u << 1,
        Alt = 1u << 2,
        Super = 1u << 3,
    };

    // The key is named by keysym and looked up in the current layout at each grab.
    GlobalHotKey(xcb_keysym_t keysym, unsigned modifiers);
    ~GlobalHotKey() override;
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Told of each press, with the press's X server time.
    std::function<void(xcb_timestamp_t time)> onPress;

    // Grabs every variant or none. False without an X connection, when the layout lacks the key or
    // a modifier, or when the server refuses a variant. Calling it again while grabbed does nothing.
    bool grab();
    void ungrab();
    bool isGrabbed() const { return m_grabbed; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_keysym_t m_keysym;
    unsigned m_modifiers;
    bool m_grabbed = false;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
    uint16_t m_mask = 0;
    uint16_t m_ignoredMask = 0;
    std::vector<uint16_t> m_variants;
};
