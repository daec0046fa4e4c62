/*
 * Runs the server's thread and manages its listener, its connections and the sockets still
 * closing. Public calls are queued to m_context and reports to m_ownerContext, so one thread works
 * on the tables. A new descriptor passes through accept() into m_connections, or waits when no
 * place is free. connectionClosed() moves an open socket to m_closingSockets, where it still takes
 * a place, and serveNextWaiting() fills places as they free up. Objects whose own call may still
 * be on the stack are parked in the retired lists until a later turn.
 */
#include "lan/MacLocalServer.h"

#include "lan/ClientConnection.h"
#include "lan/HealthBody.h"
#include "lan/LanHttp.h"
#include "lan/LanListener.h"
#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TcpConnection.h"
#include "relay/RelayFrameTypes.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"

#include <QDir>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>
#include <unistd.h>

namespace {

const QString stagingFolderName = QStringLiteral("LANStaging");
constexpr QByteArrayView webSocketGUID("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

QString defaultStagingDirectory() {
    return Paths::applicationSupport() + u'/' + stagingFolderName;
}

} // namespace

// m_healthBody is built from m_deviceID and m_deviceName, which works because the header declares
// them before it: members are initialised in declaration order. m_ownerContext is not moved, so it
// keeps the constructing thread and brings the reports there.
MacLocalServer::MacLocalServer(QString deviceID, QString deviceName, std::optional<QString> stagingDirectory,
                               LanServerTimings timings)
    : m_deviceID(std::move(deviceID)), m_deviceName(std::move(deviceName)),
      m_stagingDirectory(stagingDirectory.value_or(defaultStagingDirectory())), m_timings(timings),
      m_healthBody(WireJson::compact(HealthBody{true, m_deviceID, m_deviceName, 1}.toJsonObject())),
      m_context(std::make_unique<QObject>()), m_ownerContext(std::make_unique<QObject>()) {
    // The folder is created and swept before the thread starts, so the sweep cannot remove a
    // partial file that an upload of this server is writing.
    Paths::ensurePrivateFolder(m_stagingDirectory);
    sweepStaging();
    m_thread.setObjectName(QStringLiteral("com.brisden.pellaro.lan-server"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

MacLocalServer::~MacLocalServer() {
    // The blocking call waits behind calls queued earlier, so a start() still pending runs first
    // and is then undone by shutDown(). Destroying the server on its own thread would deadlock
    // here.
    QMetaObject::invokeMethod(
        m_context.get(), [this] { shutDown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Calls still queued for either thread go with their targets.
    m_context.reset();
    m_ownerContext.reset();
}

// Queued even when the caller is already on the server thread, so the work runs after the current
// call has returned. connectionClosed() depends on this to free objects that are still on the
// stack.
void MacLocalServer::onServerThread(std::function<void()> work) {
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

void MacLocalServer::toOwner(std::function<void()> work) {
    QMetaObject::invokeMethod(m_ownerContext.get(), std::move(work), Qt::QueuedConnection);
}

void MacLocalServer::start(quint16 preferredPort) {
    onServerThread([this, preferredPort] { startListening(preferredPort); });
}

void MacLocalServer::stop() {
    onServerThread([this] {
        // This comes before the connections are closed because it empties m_waitingDescriptors.
        // Otherwise each place freed below would be given to a waiting descriptor, and new
        // connections would open during the stop.
        stopListening();
        // A final answer on its way is left to finish; everything else goes now.
        closeEach(m_connections, goingAwayCloseCode);
        m_webSockets.clear();
        notifyClientCount();
        // The closure is copied on the server thread and called on the owner's. The report of no
        // port is sent even if nothing was listening.
        toOwner([callback = onListeningChange] {
            if (callback)
                callback(std::nullopt);
        });
    });
}

void MacLocalServer::update(std::optional<RoomSession> session) {
    onServerThread([this, session = std::move(session)] {
        // Only the room ID decides. Two absent sessions count as the same room, and a session with
        // the same ID but another key replaces the token and leaves the WebSocket clients
        // connected.
        const bool sameRoom =
            (!m_session && !session) || (m_session && session && m_session->roomID == session->roomID);
        m_session = session;
        m_expectedAuthToken =
            session ? std::optional(RoomCrypto::lanAuthToken(session->roomID, session->key)) : std::nullopt;
        if (sameRoom)
            return;
        closeEach(m_webSockets, goingAwayCloseCode);
        m_webSockets.clear();
        notifyClientCount();
    });
}

void MacLocalServer::startListening(quint16 preferredPort) {
    if (m_listener)
        return;
    auto listener = std::make_unique<LanListener>();
    // Both families on every interface: the wildcard needs no interface to be up.
    if (!listener->listen(QHostAddress::Any, preferredPort)) {
        qCCritical(logLANServer).noquote()
            << QStringLiteral("Could not start LAN server: %1").arg(listener->errorString());
        return;
    }
    listener->onAccept = [this](qintptr descriptor) { accept(descriptor); };
    // A stopped listener is deleted later and may still emit. Comparing the captured pointer with
    // m_listener keeps its late errors from stopping the listener that replaced it.
    QObject::connect(listener.get(), &QTcpServer::acceptError, m_context.get(),
                     [this, listener = listener.get()](QAbstractSocket::SocketError error) {
                         if (listener != m_listener.get())
                             return;
                         // A connection aborted before it was taken is the peer's affair.
                         if (error == QAbstractSocket::NetworkError) {
                             // QTcpServer pauses itself before it emits acceptError. The flag is
                             // brought in line with that first, so that updateAccepting() sees a
                             // paused listener and resumes it if there is room.
                             m_acceptingPaused = true;
                             updateAccepting();
                             return;
                         }
                         listenerFailed(listener->errorString());
                     });
    m_listener = std::move(listener);
    m_acceptingPaused = false;
    m_currentPort = m_listener->serverPort();
    qCInfo(logLANServer).noquote() << QStringLiteral("LAN server listening on port %1").arg(*m_currentPort);
    toOwner([callback = onListeningChange, port = m_currentPort] {
        if (callback)
            callback(port);
    });
    // Connections outlive a failed listener, so a restarted one can find the places already taken
    // and must pause at once.
    updateAccepting();
}

void MacLocalServer::stopListening() {
    // Without this, a restart scheduled by listenerFailed() would open a listener again after
    // stop().
    if (m_restartTimer)
        m_restartTimer->stop();
    if (m_listener) {
        m_listener->close();
        // Called from inside the listener's own signal at times: let it return first.
        m_listener.release()->deleteLater();
    }
    m_currentPort.reset();
    // These are bare descriptors that no object owns yet; dropping them from the queue without
    // close() would leak them.
    for (qintptr descriptor : m_waitingDescriptors)
        ::close(int(descriptor));
    m_waitingDescriptors.clear();
    m_acceptingPaused = false;
}

// Open connections are left alone; only the listener and the waiting descriptors go. The timer is
// started after stopListening(), which would otherwise cancel it.
void MacLocalServer::listenerFailed(const QString& description) {
    qCCritical(logLANServer).noquote() << QStringLiteral("LAN server failed: %1").arg(description);
    stopListening();
    toOwner([callback = onListeningChange] {
        if (callback)
            callback(std::nullopt);
    });
    if (!m_restartTimer) {
        // Made on first use because a QTimer belongs to the thread that creates it, and this runs
        // on the server thread. Later failures reuse it.
        m_restartTimer = std::make_unique<QTimer>();
        m_restartTimer->setSingleShot(true);
        QObject::connect(m_restartTimer.get(), &QTimer::timeout, m_context.get(),
                         [this] { startListening(0); });
    }
    m_restartTimer->start(m_timings.listenerRestart);
}

// Sockets still closing count against the cap: 200 connections and 56 closing sockets make 256, so
// the next descriptor waits.
void MacLocalServer::accept(qintptr descriptor) {
    if (m_connections.size() + m_closingSockets.size() >= maximumConnections) {
        m_waitingDescriptors.push_back(descriptor);
        updateAccepting();
        return;
    }
    // Ids start at 1 and are not reused, so a queued call that holds the id of a closed connection
    // finds nothing instead of a newer connection.
    const quint64 id = ++m_nextConnectionID;
    auto socket = std::make_unique<TcpConnection>(
        descriptor, TcpConnection::Timings{m_timings.stall, m_timings.lingerLimit, m_timings.lingerIdle});
    auto connection = std::make_unique<ClientConnection>(this, id, std::move(socket));
    ClientConnection* started = connection.get();
    // Entered before start(), so that a connection closing during start() is already in the table
    // where connectionClosed() looks for it.
    m_connections.emplace(id, std::move(connection));
    started->start();
    updateAccepting();
}

// The loop tests the same sum as accept(), so accept() cannot put the descriptor back in the queue
// and the loop ends. The oldest descriptor is served first.
void MacLocalServer::serveNextWaiting() {
    while (!m_waitingDescriptors.empty() &&
           m_connections.size() + m_closingSockets.size() < maximumConnections) {
        const qintptr descriptor = m_waitingDescriptors.front();
        m_waitingDescriptors.pop_front();
        accept(descriptor);
    }
    updateAccepting();
}

// Waiting descriptors count here as well. With 256 connections and 2 waiting the sum is 258, so
// the listener stays paused until three places are freed and the sum is 255.
void MacLocalServer::updateAccepting() {
    if (!m_listener)
        return;
    const bool full =
        m_connections.size() + m_closingSockets.size() + m_waitingDescriptors.size() >= maximumConnections;
    if (full && !m_acceptingPaused) {
        m_listener->pauseAccepting();
        m_acceptingPaused = true;
    } else if (!full && m_acceptingPaused) {
        m_listener->resumeAccepting();
        m_acceptingPaused = false;
    }
}

void MacLocalServer::connectionClosed(quint64 id, std::unique_ptr<TcpConnection> socket, bool linger) {
    // Erased before the reports at the end, so that the client count and the presence frame no
    // longer include this client.
    const bool wasWebSocket = m_webSockets.erase(id) > 0;
    auto found = m_connections.find(id);
    if (found != m_connections.end()) {
        // Its own call is still on the stack: it goes in a later turn.
        m_retired.push_back(std::move(found->second));
        m_connections.erase(found);
        // Only the first entry queues the clearing; others added before it runs are freed by the
        // same call.
        if (m_retired.size() == 1)
            onServerThread([this] { m_retired.clear(); });
    }
    if (socket && !socket->isClosed()) {
        // Set before close(). If the socket reports its end from inside close(), the erase is
        // still queued and so runs after the emplace below.
        socket->onClosed = [this, id] {
            // The socket's own call is still on the stack: it goes in a later turn.
            onServerThread([this, id] {
                m_closingSockets.erase(id);
                serveNextWaiting();
            });
        };
        socket->onSendStalled = nullptr;
        socket->close(linger);
        m_closingSockets.emplace(id, std::move(socket));
    } else if (socket) {
        m_retiredSockets.push_back(std::move(socket));
        if (m_retiredSockets.size() == 1)
            onServerThread([this] { m_retiredSockets.clear(); });
    }
    // With 256 places taken, a connection whose socket lingers becomes 255 plus 1 closing, so
    // nothing is served yet; the onClosed handler calls this again once the socket has gone.
    serveNextWaiting();
    if (wasWebSocket) {
        notifyClientCount();
        broadcastPresence();
    }
}

// Ids from either table are looked up in m_connections, since a WebSocket client is in both.
template <class Table>
void MacLocalServer::closeEach(const Table& table, quint16 code) {
    // Closing changes the tables: walk a snapshot, and skip what an earlier close already took.
    std::vector<quint64> ids;
    for (const auto& entry : table)
        ids.push_back(entry.first);
    for (quint64 id : ids) {
        if (ClientConnection* connection = findConnection(id))
            connection->close(code);
    }
}

// Adds a non-owning pointer and reports nothing: neither the client count nor presence is sent
// from here. connectionClosed() removes the entry before the connection is freed.
void MacLocalServer::registerWebSocket(ClientConnection* connection) {
    m_webSockets.emplace(connection->id(), connection);
}

ClientConnection* MacLocalServer::findConnection(quint64 id) const {
    const auto found = m_connections.find(id);
    return found == m_connections.end() ? nullptr : found->second.get();
}

// The listener released by stopListening() is still deleted, because QThread carries out pending
// deleteLater() calls as its event loop ends.
void MacLocalServer::shutDown() {
    stopListening();
    closeEach(m_connections, goingAwayCloseCode);
    m_webSockets.clear();
    // Everything that lives on this thread goes here, before the thread ends.
    m_connections.clear();
    m_retired.clear();
    m_closingSockets.clear();
    m_retiredSockets.clear();
    m_restartTimer.reset();
}

// A header that is present wins even when empty or wrong: with an empty header and a correct query
// item the answer is unauthorized. The comparison takes constant time, so its duration does not
// tell how much of a token matched.
MacLocalServer::Authorization MacLocalServer::authorize(const QHash<QString, QString>& headers,
                                                        const QHash<QString, QString>& query) const {
    if (!m_expectedAuthToken)
        return Authorization::notConfigured;
    QString presented;
    if (const auto header = headers.constFind(LanHttp::authHeader); header != headers.constEnd())
        presented = *header;
    else if (const auto item = query.constFind(LanHttp::authQueryItem); item != query.constEnd())
        presented = *item;
    if (presented.isEmpty())
        return Authorization::unauthorized;
    return RoomCrypto::constantTimeEquals(presented, *m_expectedAuthToken) ? Authorization::authorized
                                                                           : Authorization::unauthorized;
}

// The key is hashed as the text received, without decoding its Base64, followed by the GUID fixed
// by the WebSocket protocol. The 20-byte digest becomes 28 characters, which the client compares
// with its own result.
QString MacLocalServer::webSocketAccept(const QString& key) {
    return QString::fromLatin1(Crypto::sha1(key.toUtf8() + webSocketGUID.toByteArray()).toBase64());
}

QByteArray MacLocalServer::healthBody() const {
    return m_healthBody;
}

// The count is read now and carried along, so the owner gets the successive values in order and
// not whatever the table holds when the report arrives.
void MacLocalServer::notifyClientCount() {
    toOwner([callback = onClientCountChange, count = qint64(m_webSockets.size())] {
        if (callback)
            callback(count);
    });
}
