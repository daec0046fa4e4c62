#pragma once

#include <QtGlobal>
#include <memory>
#include <optional>

class GlobalHotKey;

// The one global hot key, Shift+Super+V: each press posts show-history in a later turn of the event
// loop, whatever application is in front. A refused registration is neither shown nor logged; the
// next registerHotKey() tries again.
class GlobalHotKeyController final {
public:
    // How the combination is written for the user: Qt would name Super "Meta".
    static constexpr const char* displayText = "Shift+Super+V";

    GlobalHotKeyController();
    // Releases the grab.
    ~GlobalHotKeyController();
    GlobalHotKeyController(const GlobalHotKeyController&) = delete;
    GlobalHotKeyController& operator=(const GlobalHotKeyController&) = delete;

    // Registers the hot key unless it already is; may be called any number of times. Without an X
    // display, or while another client holds the combination, it stays unregistered.
    void registerHotKey();
    bool isRegistered() const;

    // The X server time of the latest press, for activating the panel it brings up: window
    // managers refuse activations that carry no time of a user action.
    std::optional<quint32> lastPressTime() const { return m_lastPressTime; }

private:
    std::unique_ptr<GlobalHotKey> m_hotKey;
    std::optional<quint32> m_lastPressTime;
};
