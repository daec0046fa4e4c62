/*
 * Speaks the JSON protocol of the WebSocket clients: a text frame is parsed, sent to a handler by
 * its "type", and answered, broadcast or both. Accepted messages and deletions take the next value
 * of m_revision, which gives them one order for all clients. History and the message handlers
 * belong to the owner, so they are awaited on its thread, and a history returns to the server
 * thread in a queued call. A joining client's other frames are held until that history has been
 * sent.
 */
#include "lan/ClientConnection.h"
#include "lan/MacLocalServer.h"
#include "lan/OutboundFrames.h"
#include "lan/UrlHost.h"
#include "platform/Log.h"
#include "platform/TcpConnection.h"
#include "platform/UuidText.h"
#include "relay/FileInitResponse.h"
#include "relay/FileURLResponse.h"
#include "relay/RelayFrameTypes.h"
#include "relay/WireJson.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonValue>
#include <QPointer>

namespace {

const QString typeKey = QStringLiteral("type");
const QString reqIdKey = QStringLiteral("reqId");
const QByteArray pongText("{\"type\":\"pong\"}");

// A missing field and one of another type give the same result, so a numeric "id" of 5 is treated
// as if there were none.
std::optional<QString> stringValue(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool isAcceptedKind(const QString& kind) {
    return kind == WireMessageKind::text || kind == WireMessageKind::file ||
           kind == WireMessageKind::transferText || kind == WireMessageKind::transferFile;
}

// Each runs on the owner's thread: the awaited closure never leaves it, and its result goes back
// to the server's thread in a queued call that only runs while the server exists.
QCoro::Task<void> awaitHistory(std::function<QCoro::Task<QList<WireMessage>>()> provider,
                               QPointer<QObject> context, std::function<void(QList<WireMessage>)> deliver) {
    QList<WireMessage> messages;
    if (provider) {
        try {
            messages = co_await provider();
        } catch (...) {
            // A failing provider counts as an empty history.
        }
    }
    if (context)
        QMetaObject::invokeMethod(
            context.data(),
            [deliver = std::move(deliver), messages = std::move(messages)] { deliver(messages); },
            Qt::QueuedConnection);
}

// The argument is held by value so that it lasts while the handler is suspended. Exceptions end
// here because nobody awaits this task; the client has its acknowledgement by then, and a failing
// handler does not change it.
template <class Argument>
QCoro::Task<void> awaitHandler(std::function<QCoro::Task<void>(Argument)> handler, Argument argument) {
    try {
        co_await handler(std::move(argument));
    } catch (...) {
    }
}

} // namespace

// Text that is not a JSON object, has no string "type" or names an unknown type is ignored, and
// the connection stays open.
void MacLocalServer::handleWebSocketText(const QString& text, ClientConnection* from) {
    const std::optional<QJsonObject> frame = WireJson::parseObject(text.toUtf8());
    if (!frame)
        return;
    const std::optional<QString> type = stringValue(*frame, typeKey);
    if (!type)
        return;
    if (*type == RelayFrameTypes::join)
        handleJoin(from);
    else if (*type == RelayFrameTypes::ping)
        from->sendFrame(WebSocketFrame::text, pongText);
    else if (*type == RelayFrameTypes::fileInit)
        handleFileInit(*frame, from);
    else if (*type == RelayFrameTypes::fileURL)
        handleFileURL(*frame, from);
    else if (*type == RelayFrameTypes::msg)
        handleIncomingMessage(*frame, from);
    else if (*type == RelayFrameTypes::deleteMessage)
        handleDelete(*frame, from);
    else if (*type == QLatin1StringView("leave"))
        from->close(normalCloseCode);
}

void MacLocalServer::handleJoin(ClientConnection* from) {
    const qint64 capturedRevision = m_revision;
    const quint64 id = from->id();
    // Frames for this client wait behind its history, so nothing it is sent can be dropped by the
    // reset that the history begins with.
    from->holdFramesForHistory();
    std::function<void(QList<WireMessage>)> deliver = [this, id,
                                                       capturedRevision](QList<WireMessage> messages) {
        // Found again by id because the client may have gone while the owner collected the
        // history. In that case no presence is sent either.
        ClientConnection* connection = findConnection(id);
        if (!connection || connection->mode() != ClientConnection::Mode::webSocket)
            return;
        // The cursor takes in changes made while the history was collected. If the revision was 7
        // at the join and two messages came since, the cursor is 9, and the held frames for 8 and
        // 9 follow the history when they are released.
        sendHistory(messages, std::max(capturedRevision, m_revision), connection);
        connection->releaseHeldFrames();
        broadcastPresence();
    };
    toOwner([provider = historyProvider, context = QPointer<QObject>(m_context.get()), deliver]() mutable {
        awaitHistory(std::move(provider), std::move(context), std::move(deliver));
    });
}

// Splits the history by the encoded size of its messages, not counting the frame around them. With
// a budget of 524,288, three messages of 300,000 bytes make three frames: the first is flagged as
// the beginning, the third as the end, and only the third carries the cursor. An empty history
// still sends one frame that is both, so the client's reset and cursor arrive.
void MacLocalServer::sendHistory(const QList<WireMessage>& messages, qint64 cursor, ClientConnection* to) {
    QList<WireMessage> chunk;
    qsizetype total = 0;
    bool first = true;
    for (const WireMessage& message : messages) {
        const qsizetype size = WireJson::encode(message).size();
        // A message larger than the whole budget travels alone; without the isEmpty() test, an
        // empty frame would go out before it.
        if (!chunk.isEmpty() && total + size > historyBudget) {
            to->sendHistoryFrame(WireJson::compact(
                OutboundHistoryFrame{first, false, chunk, {}, std::nullopt}.toJsonObject()));
            chunk.clear();
            total = 0;
            first = false;
        }
        chunk.append(message);
        total += size;
    }
    to->sendHistoryFrame(
        WireJson::compact(OutboundHistoryFrame{first, true, chunk, {}, cursor}.toJsonObject()));
}

QString MacLocalServer::urlHost(const ClientConnection* connection) const {
    if (const std::optional<QString>& host = connection->hostHeader(); host && UrlHost::isValid(*host))
        return *host;
    // The address and port this client reached, so a forged Host cannot send the token elsewhere.
    QHostAddress address = connection->localAddress();
    bool isMapped = false;
    // A listener for both families can show an IPv4 client under an IPv6 address that wraps the
    // IPv4 one. It is turned back into plain IPv4, so that only true IPv6 addresses get the
    // brackets a URL needs around their colons.
    const QHostAddress v4(address.toIPv4Address(&isMapped));
    if (isMapped)
        address = v4;
    const QString text = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return text + u':' + QString::number(connection->localPort());
}

void MacLocalServer::handleFileInit(const QJsonObject& frame, ClientConnection* from) {
    // Without a reqId the client could not match the answer to its request, and without a room
    // there is no token to hand out, so nothing is sent.
    const std::optional<QString> reqId = stringValue(frame, reqIdKey);
    if (!reqId || !m_expectedAuthToken)
        return;
    const QString key = makeUploadKey();
    // The slot is granted before the answer leaves, so the key is already pending when the
    // client's upload arrives.
    grantUploadSlot(key);
    const QUrl url(QStringLiteral("http://") + urlHost(from) + QStringLiteral("/api/files/") + key,
                   QUrl::StrictMode);
    if (!url.isValid())
        return;
    const FileInitResponse response{
        QString(RelayFrameTypes::fileInitOk), *reqId, key,
        UploadDescriptor{QStringLiteral("PUT"), url,
                         QMap<QString, QString>{
                             {QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")},
                             {QStringLiteral("X-Pellaro-Auth"), *m_expectedAuthToken}}},
        maximumUploadSize};
    from->sendJSON(response.toJsonObject());
}

// Whether the file exists is not checked here: a key without a file still gets a URL, and the
// later GET is answered with 404. The key check also keeps "/" and "?" out, which would change the
// path or cut it short.
void MacLocalServer::handleFileURL(const QJsonObject& frame, ClientConnection* from) {
    const std::optional<QString> reqId = stringValue(frame, reqIdKey);
    const std::optional<QString> key = stringValue(frame, QStringLiteral("key"));
    if (!reqId || !key || !isValidFileKey(*key) || !m_expectedAuthToken)
        return;
    // Phones fetch with a plain GET, so the token rides in the query.
    const QUrl url(QStringLiteral("http://") + urlHost(from) + QStringLiteral("/api/files/") + *key +
                   QStringLiteral("?auth=") + *m_expectedAuthToken);
    if (!url.isValid())
        return;
    from->sendJSON(FileURLResponse{QString(RelayFrameTypes::fileURLOk), *reqId, url}.toJsonObject());
}

// Frames that fail a check return before m_revision is raised, so they leave no gap in the
// numbering. Most are dropped silently; a file message whose upload is not in the staging folder
// gets an error frame, because the sender can upload again.
void MacLocalServer::handleIncomingMessage(const QJsonObject& frame, ClientConnection* from) {
    const QJsonValue enc = frame.value(QStringLiteral("enc"));
    if (!enc.isObject())
        return;
    const std::optional<QString> iv = stringValue(enc.toObject(), QStringLiteral("iv"));
    const std::optional<QString> ct = stringValue(enc.toObject(), QStringLiteral("ct"));
    if (!iv || !ct)
        return;
    // A missing kind, or one that is not a string, counts as text; an unknown string is refused.
    const QString kind = stringValue(frame, QStringLiteral("kind")).value_or(QString(WireMessageKind::text));
    if (!isAcceptedKind(kind))
        return;
    const std::optional<QString> idText = stringValue(frame, QStringLiteral("id"));
    const std::optional<QUuid> parsed = idText ? parseUuidText(*idText) : std::nullopt;
    // A valid UUID is kept in the form uuidText() gives it, and anything else is replaced by a new
    // one. The sender learns the id in use from the echo and the acknowledgement.
    const QString id = uuidText(parsed.value_or(QUuid::createUuid()));
    const std::optional<QString> fileKey = stringValue(frame, QStringLiteral("fileKey"));

    std::optional<QUrl> stagedFileURL;
    if (kind == WireMessageKind::file || kind == WireMessageKind::transferFile) {
        if (!fileKey || !isValidFileKey(*fileKey))
            return;
        const QString staged = stagedPath(*fileKey);
        if (!QFileInfo(staged).isFile()) {
            from->sendJSON(OutboundErrorFrame{QString::fromLatin1(OutboundErrorFrame::uploadNotFoundText)}
                               .toJsonObject());
            return;
        }
        stagedFileURL = QUrl::fromLocalFile(staged);
    }

    const qint64 revision = ++m_revision;
    const WireMessage message{id,           QDateTime::currentMSecsSinceEpoch(),
                              kind,         EncryptedPayload{*iv, *ct},
                              fileKey,      std::nullopt,
                              std::nullopt, revision};
    // The sender is not excluded, so it gets its own message back with the server's time and
    // revision, and then the acknowledgement with the same revision.
    broadcastFrame(OutboundMessageFrame{message}.toJsonObject());
    from->sendJSON(OutboundAckFrame{id, revision}.toJsonObject());

    if (onIncomingMessage) {
        qCInfo(logLANServer).noquote() << QStringLiteral("LAN received %1 id=%2").arg(kind, id);
        toOwner([handler = onIncomingMessage, incoming = IncomingMessage{message, stagedFileURL}] {
            awaitHandler<IncomingMessage>(handler, incoming);
        });
    }
}

// The id may be any string that is not empty; it is not parsed as a UUID. Unlike a message, the
// deletion is not echoed to its sender, which gets only the acknowledgement.
void MacLocalServer::handleDelete(const QJsonObject& frame, ClientConnection* from) {
    const std::optional<QString> id = stringValue(frame, QStringLiteral("id"));
    if (!id || id->isEmpty())
        return;
    const qint64 revision = ++m_revision;
    broadcastFrame(OutboundDeleteFrame{*id, revision}.toJsonObject(), from);
    from->sendJSON(OutboundDeleteAckFrame{*id, revision}.toJsonObject());
    if (onIncomingDelete)
        toOwner([handler = onIncomingDelete, id = *id] { awaitHandler<QString>(handler, id); });
}

// Walks the live table, not a snapshot as closeEach() does, so it relies on sendEncodedFrame()
// leaving m_webSockets unchanged.
void MacLocalServer::broadcastFrame(const QJsonObject& frame, const ClientConnection* excluding) {
    const QByteArray encoded = WebSocketFrame::encode(WebSocketFrame::text, WireJson::compact(frame));
    for (const auto& [id, connection] : m_webSockets) {
        if (connection != excluding)
            connection->sendEncodedFrame(encoded);
    }
}

// The number sent is one more than the number of clients: with two connected it is 3, while
// notifyClientCount() reports 2 to the owner.
void MacLocalServer::broadcastPresence() {
    broadcastFrame(OutboundPresenceFrame{qint64(m_webSockets.size()) + 1}.toJsonObject());
}

void MacLocalServer::broadcast(WireMessage message) {
    onServerThread([this, message = std::move(message)]() mutable {
        // With nobody connected the message is dropped before a revision is taken, so m_revision
        // stays as it is.
        if (m_webSockets.empty())
            return;
        // A revision the message already has is kept, and m_revision is then not raised.
        if (!message.revision)
            message.revision = ++m_revision;
        broadcastFrame(OutboundMessageFrame{message}.toJsonObject());
    });
}

void MacLocalServer::broadcastDelete(QString id) {
    onServerThread([this, id = std::move(id)] {
        if (m_webSockets.empty())
            return;
        // Raises the revision for each deletion sent, in the same sequence as the messages.
        broadcastFrame(OutboundDeleteFrame{id, ++m_revision}.toJsonObject());
    });
}
