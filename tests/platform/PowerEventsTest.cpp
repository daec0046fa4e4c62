#include "platform/PowerEvents.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// Plays logind on the session's private bus: owns its name and sends its sleep signal.
class FakeLogin final {
public:
    explicit FakeLogin(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}
    ~FakeLogin() {
        m_bus.unregisterService(PowerEvents::loginService);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool ownName() { return m_bus.registerService(PowerEvents::loginService); }
    void prepareForSleep(bool goingToSleep, QDBusConnection* from = nullptr) {
        QDBusMessage signal = QDBusMessage::createSignal(PowerEvents::loginPath, PowerEvents::loginInterface,
                                                         PowerEvents::prepareForSleep);
        signal << goingToSleep;
        (from ? *from : m_bus).send(signal);
    }

private:
    QDBusConnection m_bus;
};

} // namespace

TEST(PowerEvents, ReportsEachWakeFromLogindOnly) {
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    FakeLogin login(QStringLiteral("fake-login"));
    ASSERT_TRUE(login.ownName());
    ASSERT_TRUE(
        waitUntil([&] { return session.interface()->isServiceRegistered(PowerEvents::loginService); }));

    PowerEvents events(session);
    ASSERT_TRUE(events.isListening());
    int resumes = 0;
    events.onResume = [&resumes] { ++resumes; };

    login.prepareForSleep(true);
    login.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return resumes == 1; }));
    login.prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return resumes == 2; }));

    // Any other client of the bus sending the same signal is no wake.
    QDBusConnection stranger =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
    login.prepareForSleep(false, &stranger);
    login.prepareForSleep(true);
    TestSupport::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(resumes, 2);
    QDBusConnection::disconnectFromBus(stranger.name());
}

TEST(PowerEvents, WithoutABusStaysQuiet) {
    PowerEvents events(QDBusConnection(QStringLiteral("no such bus")));
    EXPECT_FALSE(events.isListening());
}
