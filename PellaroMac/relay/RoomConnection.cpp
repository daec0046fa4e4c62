#include "relay/RoomConnection.h"

#include "platform/NetworkError.h"
#include "relay/RelayFrameKeys.h"
#include "relay/RelayFrameTypes.h"
#include "relay/RoomConnectionError.h"
#include "relay/ServiceEndpoints.h"
#include "relay/WireJson.h"

#include <QCoreApplication>
#include <QWebSocket>

namespace {

// A socket that failed or was replaced gets this long to finish its closing handshake before it
// is deleted regardless.
constexpr std::chrono::seconds closingGracePeriod(5);

} // namespace

QUrl RoomConnection::roomURL(const QUrl& base, const QString& roomID) {
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    path += QStringLiteral("/vault/ws/") + QString::fromLatin1(QUrl::toPercentEncoding(roomID));
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

namespace {

QJsonObject joinFrame(const QString& roomID, std::optional<qint64> cursor,
                      const std::optional<QString>& deviceID, const std::optional<QString>& role,
                      const std::optional<QString>& mode, bool skipHistory) {
    using namespace RelayFrameKeys;
    QJsonObject frame{{type, RelayFrameTypes::join}, {roomId, roomID}};
    if (cursor)
        frame.insert(RelayFrameKeys::cursor, *cursor);
    WireJson::insertOptional(frame, deviceId, deviceID);
    WireJson::insertOptional(frame, RelayFrameKeys::role, role);
    WireJson::insertOptional(frame, RelayFrameKeys::mode, mode);
    if (skipHistory)
        frame.insert(RelayFrameKeys::skipHistory, true);
    return frame;
}

} // namespace

RoomConnection::RoomConnection(RoomConnectionTimings timings) : m_timings(timings) {
    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, this, &RoomConnection::handleHandshakeTimeout);
    m_heartbeatTimer.setSingleShot(true);
    m_heartbeatTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, &RoomConnection::handleHeartbeatTimer);
}

RoomConnection::~RoomConnection() {
    dropSocket();
    m_isConnected = false;
    failPending(std::make_exception_ptr(RoomConnectionError::disconnected()));
}

void RoomConnection::connect(QString roomID, std::optional<qint64> cursor, std::optional<QString> deviceID,
                             std::optional<QString> role, std::optional<QString> mode, bool skipHistory,
                             std::optional<QUrl> url, std::chrono::milliseconds handshakeTimeout) {
    disconnect(false);
    m_roomID = roomID;
    const QUrl target = url ? *url : roomURL(defaultRelayURL(), roomID);
    m_joinFrame = joinFrame(roomID, cursor, deviceID, role, mode, skipHistory);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(maximumIncomingMessageSize);
    socket->setMaxAllowedIncomingFrameSize(maximumIncomingMessageSize);
    m_socket = socket;
    m_socketOpen = false;
    m_lastReceivedAt = Clock::time_point::min();

    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { handleOpened(socket); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        if (socket == m_socket)
            handleFrame(text.toUtf8());
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& bytes) {
                         if (socket == m_socket)
                             handleFrame(bytes);
                     });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError error) {
                         handleFailure(socket, std::make_exception_ptr(
                                                   NetworkError::socket(error, socket->errorString())));
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        handleFailure(socket, std::make_exception_ptr(NetworkError::closed(socket->closeCode())));
    });

    // Opened in the next turn: a URL the socket refuses fails inside open(), and that failure must
    // not be reported from inside this call.
    QMetaObject::invokeMethod(
        this, [this, socket, target] { openSocket(socket, target); }, Qt::QueuedConnection);
    m_handshakeDeadline = Clock::now() + handshakeTimeout;
    m_handshakeTimer.start(handshakeTimeout);
}

void RoomConnection::openSocket(QWebSocket* socket, QUrl url) {
    if (socket == m_socket)
        socket->open(url);
}

void RoomConnection::handleOpened(QWebSocket* socket) {
    if (socket != m_socket)
        return;
    m_socketOpen = true;
    // A frame written before the socket reports itself open is lost, so the join waits for this.
    if (!sendOrFail(socket, m_joinFrame))
        return;
    for (ReplyWaiter<std::monostate>& waiter : std::exchange(m_awaitingOpen, {}))
        waiter.complete({});
}

void RoomConnection::sendNow(const QJsonObject& frame) {
    if (!m_socket || !m_socketOpen)
        throw RoomConnectionError::disconnected();
    const QByteArray bytes = WireJson::compact(frame);
    // Qt writes the frame into the socket's buffer at once; a later write failure shows up as the
    // loss of the link, which fails whatever still waits.
    const qint64 written = m_socket->sendTextMessage(QString::fromUtf8(bytes));
    if (written != bytes.size())
        throw NetworkError::sendFailed();
}

bool RoomConnection::sendOrFail(QWebSocket* socket, const QJsonObject& frame) {
    // A failed write may already have torn the link down, and its owner may have dropped us.
    QPointer<RoomConnection> self(this);
    try {
        sendNow(frame);
    } catch (...) {
        if (self)
            handleFailure(socket, std::current_exception());
        return false;
    }
    return self && socket == m_socket;
}

void RoomConnection::markJoined() {
    if (m_isConnected || !m_socket)
        return;
    m_handshakeTimer.stop();
    m_isConnected = true;
    // Armed before the report, so an owner that drops the connection from inside it stops it too.
    startHeartbeat();
    call(onConnectionChange, true);
}

void RoomConnection::handleHandshakeTimeout() {
    if (!m_socket || m_isConnected)
        return;
    handleFailure(m_socket, std::make_exception_ptr(RoomConnectionError::timedOut()));
}

void RoomConnection::startHeartbeat() {
    m_heartbeatPhase = HeartbeatPhase::waitingToPing;
    m_heartbeatTimer.start(m_timings.pingInterval);
}

void RoomConnection::handleHeartbeatTimer() {
    QWebSocket* const socket = m_socket;
    if (!socket || !m_isConnected)
        return;
    if (m_heartbeatPhase == HeartbeatPhase::waitingToPing) {
        sendPing(socket);
        return;
    }
    // Any inbound message counts as a sign of life, not only "pong".
    if (m_lastReceivedAt < m_pingSentAt) {
        handleFailure(socket, std::make_exception_ptr(RoomConnectionError::timedOut()));
        return;
    }
    startHeartbeat();
}

void RoomConnection::sendPing(QWebSocket* socket) {
    m_pingSentAt = Clock::now();
    if (!sendOrFail(socket, QJsonObject{{RelayFrameKeys::type, RelayFrameTypes::ping}}))
        return;
    m_heartbeatPhase = HeartbeatPhase::awaitingSignOfLife;
    m_heartbeatTimer.start(m_timings.pongWait);
}

void RoomConnection::handleSystemResume() {
    const Clock::time_point now = Clock::now();
    failOverdue(m_pending, now);
    failOverdue(m_pendingMessageAcks, now);
    failOverdue(m_pendingDeleteAcks, now);
    QWebSocket* const socket = m_socket;
    if (!socket)
        return;
    if (!m_isConnected) {
        if (now >= m_handshakeDeadline)
            handleFailure(socket, std::make_exception_ptr(RoomConnectionError::timedOut()));
        return;
    }
    if (m_heartbeatPhase == HeartbeatPhase::awaitingSignOfLife && m_lastReceivedAt < m_pingSentAt) {
        // A ping still within its wait keeps it; one whose wait ran out asleep has its answer.
        if (now >= m_pingSentAt + m_timings.pongWait)
            handleFailure(socket, std::make_exception_ptr(RoomConnectionError::timedOut()));
        return;
    }
    sendPing(socket);
}

void RoomConnection::handleFailure(QWebSocket* socket, std::exception_ptr error) {
    if (!socket || socket != m_socket)
        return;
    dropSocket();
    failPending(error);
    m_isConnected = false;
    call(onConnectionChange, false);
}

void RoomConnection::disconnect(bool notify) {
    dropSocket();
    m_roomID.reset();
    failPending(std::make_exception_ptr(RoomConnectionError::disconnected()));
    m_isConnected = false;
    if (notify)
        call(onConnectionChange, false);
}

void RoomConnection::dropSocket() {
    m_handshakeTimer.stop();
    m_heartbeatTimer.stop();
    QWebSocket* const socket = std::exchange(m_socket, nullptr);
    m_socketOpen = false;
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    // We may be inside one of the socket's own signals, and the owner may delete this connection
    // from inside the report that follows: the socket must survive both, so it leaves our
    // ownership and is deleted once its closing handshake is over.
    socket->setParent(QCoreApplication::instance());
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater, Qt::QueuedConnection);
    QTimer::singleShot(closingGracePeriod, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void RoomConnection::failPending(std::exception_ptr error) {
    // Each table is emptied before its entries fail, so nothing that runs later finds them.
    for (Waiting<RPCResult>& entry : std::exchange(m_pending, {}))
        entry.waiter.fail(error);
    for (Waiting<Revision>& entry : std::exchange(m_pendingMessageAcks, {}))
        entry.waiter.fail(error);
    for (Waiting<Revision>& entry : std::exchange(m_pendingDeleteAcks, {}))
        entry.waiter.fail(error);
    for (ReplyWaiter<std::monostate>& waiter : std::exchange(m_awaitingOpen, {}))
        waiter.fail(error);
}
