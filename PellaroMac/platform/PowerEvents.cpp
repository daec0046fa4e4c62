#include "platform/PowerEvents.h"

PowerEvents::PowerEvents(QDBusConnection bus) : m_bus(std::move(bus)) {
    // Matched on the service name as well: on the system bus only logind may own it, so no other
    // client can fake a wake.
    m_listening =
        m_bus.isConnected() && m_bus.connect(loginService, loginPath, loginInterface, prepareForSleep, this,
                                             SLOT(handlePrepareForSleep(bool)));
}

PowerEvents::~PowerEvents() {
    if (m_listening)
        m_bus.disconnect(loginService, loginPath, loginInterface, prepareForSleep, this,
                         SLOT(handlePrepareForSleep(bool)));
}

void PowerEvents::handlePrepareForSleep(bool goingToSleep) {
    if (goingToSleep || !onResume)
        return;
    const std::function<void()> callback = onResume;
    callback();
}
