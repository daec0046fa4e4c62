#include "support/SyncSettings.h"

#include "support/TestRelay.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace TestSupport {

ClipboardSyncCoordinatorSettings syncSettings(const TestRelay& relay) {
    ClipboardSyncCoordinatorSettings settings;
    settings.relayURL = relay.baseURL();
    settings.handshakeTimeout = std::chrono::seconds(5);
    settings.reconnectUnit = std::chrono::milliseconds(40);
    settings.random = [] { return quint32(0); };
    return settings;
}

void finishBackgroundWork() {
    QThreadPool::globalInstance()->waitForDone();
    // The results come back as queued calls, and what they resume may queue one more turn.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::sendPostedEvents();
}

} // namespace TestSupport
