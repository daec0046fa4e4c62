#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

// Tells when the machine wakes from suspend or hibernation, from logind's PrepareForSleep(false) on
// the system bus. Waits measured on Qt's timers stand still while the machine sleeps; whoever keeps
// a link alive checks it at once when told.
//
// QObject only because D-Bus delivers its signals to a slot.
class PowerEvents final : public QObject {
    Q_OBJECT

public:
    static inline const QString loginService = QStringLiteral("org.freedesktop.login1");
    static inline const QString loginPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString prepareForSleep = QStringLiteral("PrepareForSleep");

    // Listens on the system bus; tests pass a bus of their own. Without a reachable bus (no logind,
    // a container) it stays quiet and isListening() is false.
    explicit PowerEvents(QDBusConnection bus = QDBusConnection::systemBus());
    ~PowerEvents() override;
    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    // Called on the main thread after each wake.
    std::function<void()> onResume;

    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void handlePrepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};
