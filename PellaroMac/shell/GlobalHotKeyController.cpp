#include "shell/GlobalHotKeyController.h"

#include "platform/GlobalHotKey.h"
#include "platform/NotificationCenter.h"
#include "platform/X11.h"
#include "shell/ShellNotifications.h"

#include <QCoreApplication>
#include <QMetaObject>

GlobalHotKeyController::GlobalHotKeyController() = default;

GlobalHotKeyController::~GlobalHotKeyController() = default;

void GlobalHotKeyController::registerHotKey() {
    if (m_hotKey)
        return;
    auto hotKey = std::make_unique<GlobalHotKey>(X11::keysymV, GlobalHotKey::Shift | GlobalHotKey::Super);
    // The hot key is our member and goes with us, so its callback cannot outlive this object.
    hotKey->onPress = [this](xcb_timestamp_t time) {
        m_lastPressTime = time;
        // The press is handled inside Qt's dispatch of the X event; observers run afterwards.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] { NotificationCenter::defaultCenter()->post(NotificationName::showHistory); },
            Qt::QueuedConnection);
    };
    if (hotKey->grab())
        m_hotKey = std::move(hotKey);
}

bool GlobalHotKeyController::isRegistered() const {
    return m_hotKey != nullptr;
}
