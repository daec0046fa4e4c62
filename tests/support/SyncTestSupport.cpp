/*
 * Provides an unreachable relay address and an orderly stop of a model's sync for tests.
 */
#include "support/SyncTestSupport.h"

#include "ClipboardAppModel.h"
#include "support/TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QThreadPool>

namespace TestSupport {

QByteArray closedRelayURL() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    // Read before close(), after which serverPort() returns 0.
    const quint16 port = server.serverPort();
    server.close();
    return "ws://127.0.0.1:" + QByteArray::number(port);
}

void stopSyncAndSettle(ClipboardAppModel* model) {
    if (model && model->cloudSyncEnabled())
        model->setCloudSyncEnabled(false);
    waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    // Idle pool threads may have left queued calls behind, which these turns of the event loop
    // deliver.
    spinEventLoop(std::chrono::milliseconds(50));
}

} // namespace TestSupport
