/*
 * Runs a WebSocket server and a small HTTP server on local ports, both driven by the Qt event
 * loop. A WebSocket message passes from the handlers set in acceptConnection to handleMessage,
 * which records it and signals the test, and on to handleFrame, which changes the room and
 * answers. Room content lives apart from m_peers, so it outlasts the connections. File bytes take
 * another route: a granted URL leads the client to serveHttp, which reads and writes m_files. The
 * scripted behaviour is consulted as frames arrive, so a test sets it beforehand.
 */
#include "support/TestRelay.h"

#include "platform/Timestamp.h"
#include "relay/WireJson.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// Each prefix serves both to build a URL and to cut the room id or file key out of the request
// that comes back, so the two uses have to stay in step.
const QString roomPathPrefix = QStringLiteral("/vault/ws/");
const QString uploadPathPrefix = QStringLiteral("/upload/");
const QString filePathPrefix = QStringLiteral("/files/");

QString text(const QJsonObject& frame, const char* key) {
    return frame.value(QLatin1StringView(key)).toString();
}

} // namespace

QString TestRelay::ReceivedFrame::type() const {
    return frame ? frame->value(QStringLiteral("type")).toString() : QString();
}

TestRelay::TestRelay() {
    m_server =
        new QWebSocketServer(QStringLiteral("pellaro-test-relay"), QWebSocketServer::NonSecureMode, this);
    // Port 0 lets the system pick a free port, so relays in parallel test processes do not
    // collide; baseURL() reads the chosen port back.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("the test relay could not listen on 127.0.0.1");
    QObject::connect(m_server, &QWebSocketServer::newConnection, this, &TestRelay::acceptConnection);
    m_http = new QTcpServer(this);
    if (!m_http->listen(QHostAddress::LocalHost, 0))
        qFatal("the test relay's file server could not listen on 127.0.0.1");
    QObject::connect(m_http, &QTcpServer::newConnection, this, &TestRelay::acceptHttp);
}

TestRelay::~TestRelay() {
    // The sockets are children of this object and are deleted by the QObject base destructor, when
    // m_peers is already gone. Disconnecting first keeps a late disconnected signal from running a
    // handler on destroyed members.
    for (auto& [index, peer] : m_peers)
        QObject::disconnect(peer.socket, nullptr, this, nullptr);
}

QUrl TestRelay::baseURL() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server->serverPort()));
}

QUrl TestRelay::roomURL(const QString& roomID) const {
    QUrl url = baseURL();
    url.setPath(roomPathPrefix + roomID);
    return url;
}

QUrl TestRelay::httpBaseURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_http->serverPort()));
}

qint64 TestRelay::addMessage(const QString& roomID, WireMessage message) {
    Room& room = m_rooms[roomID];
    message.revision = ++room.revision;
    room.entries.append({room.revision, message.toJsonObject()});
    return room.revision;
}

qint64 TestRelay::deliverMessage(const QString& roomID, WireMessage message) {
    // addMessage numbers its own copy, so the returned revision is written back here; otherwise
    // the frame would not carry the number under which the history holds the message.
    message.revision = addMessage(roomID, message);
    const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("msg")},
                            {QStringLiteral("message"), message.toJsonObject()}};
    for (const auto& [index, peer] : m_peers) {
        if (peer.joined && peer.roomID == roomID)
            send(peer.socket, frame);
    }
    return *message.revision;
}

qint64 TestRelay::addRawHistoryEntry(const QString& roomID, const QJsonValue& entry) {
    Room& room = m_rooms[roomID];
    room.entries.append({++room.revision, entry});
    return room.revision;
}

// The entry leaves the history and its id is noted under a new revision. With a message at
// revision 3 and the room at 5, the deletion gets 6, so a client that rejoins with cursor 5 finds
// the id in deletedIds. An unknown id takes a revision too.
qint64 TestRelay::addDeletion(const QString& roomID, const QString& messageID) {
    Room& room = m_rooms[roomID];
    room.entries.removeIf([&messageID](const QPair<qint64, QJsonValue>& entry) {
        return entry.second.toObject().value(QStringLiteral("id")).toString() == messageID;
    });
    room.deletions.append({++room.revision, messageID});
    return room.revision;
}

QList<QJsonValue> TestRelay::history(const QString& roomID) const {
    QList<QJsonValue> values;
    for (const auto& entry : m_rooms.value(roomID).entries)
        values.append(entry.second);
    return values;
}

qint64 TestRelay::latestRevision(const QString& roomID) const {
    return m_rooms.value(roomID).revision;
}

void TestRelay::putFile(const QString& key, const QByteArray& bytes) {
    m_files.insert(key, bytes);
}

std::optional<QByteArray> TestRelay::file(const QString& key) const {
    const auto found = m_files.constFind(key);
    if (found == m_files.cend())
        return std::nullopt;
    return *found;
}

void TestRelay::broadcast(const QByteArray& text, bool binary, const std::optional<QString>& roomID) {
    for (auto& [index, peer] : m_peers) {
        if (roomID && peer.roomID != *roomID)
            continue;
        if (binary)
            peer.socket->sendBinaryMessage(text);
        else
            peer.socket->sendTextMessage(QString::fromUtf8(text));
    }
}

void TestRelay::broadcastFrame(const QJsonObject& frame, const std::optional<QString>& roomID) {
    broadcast(WireJson::compact(frame), false, roomID);
}

void TestRelay::releaseHeldReplies() {
    // The list is emptied before the first send, so a reply held from here on waits for the next
    // release. A null pointer means the socket was deleted while its reply was waiting.
    for (const auto& [socket, frame] : std::exchange(m_heldReplies, {})) {
        if (socket)
            send(socket, frame);
    }
}

QList<QPointer<QWebSocket>> TestRelay::peerSockets() const {
    QList<QPointer<QWebSocket>> sockets;
    for (const auto& [index, peer] : m_peers)
        sockets.append(peer.socket);
    return sockets;
}

void TestRelay::abortConnections() {
    // abort() and close() emit disconnected at once, and its handler erases the peer: walking
    // m_peers itself would step through a freed node.
    for (const QPointer<QWebSocket>& socket : peerSockets()) {
        if (socket)
            socket->abort();
    }
}

void TestRelay::closeConnections(int closeCode) {
    for (const QPointer<QWebSocket>& socket : peerSockets()) {
        if (socket)
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode));
    }
}

QList<QJsonObject> TestRelay::receivedFrames(const QString& type) const {
    QList<QJsonObject> frames;
    for (const ReceivedFrame& frame : m_received) {
        if (frame.frame && frame.type() == type)
            frames.append(*frame.frame);
    }
    return frames;
}

int TestRelay::openConnectionCount() const {
    return static_cast<int>(m_peers.size());
}

int TestRelay::joinedPeerCount(const QString& roomID) const {
    int count = 0;
    for (const auto& [index, peer] : m_peers)
        count += peer.joined && peer.roomID == roomID ? 1 : 0;
    return count;
}

// Null once the disconnected handler has erased the peer. The result points into a map node and is
// valid only until that peer is erased.
TestRelay::Peer* TestRelay::peerFor(QWebSocket* socket) {
    for (auto& [index, peer] : m_peers) {
        if (peer.socket == socket)
            return &peer;
    }
    return nullptr;
}

void TestRelay::acceptConnection() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const QString path = socket->requestUrl().path();
        m_requestPaths.append(path);
        // The path /vault/ws/abc gives the room abc, while /vault/ws/, /vault/ws/a/b and a path
        // with another prefix are closed with a policy violation and never become a peer.
        const QString roomID = path.startsWith(roomPathPrefix) ? path.mid(roomPathPrefix.size()) : QString();
        if (roomID.isEmpty() || roomID.contains(u'/')) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        const int index = ++m_nextConnection;
        m_peers.emplace(index, Peer{index, socket, roomID, false, {}, {}});
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, socket](const QString& message) {
                             if (Peer* peer = peerFor(socket))
                                 handleMessage(*peer, message.toUtf8(), false);
                         });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, socket](const QByteArray& message) {
                             if (Peer* peer = peerFor(socket))
                                 handleMessage(*peer, message, true);
                         });
        // Room and joined state are copied out before the erase destroys the peer, and the
        // announcement comes after it so that the counts leave out the client that went. With
        // three joined peers, the remaining two are told 2.
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
            m_clientCloseCodes.append(socket->closeCode());
            const QString room = m_peers.at(index).roomID;
            const bool wasJoined = m_peers.at(index).joined;
            m_peers.erase(index);
            socket->deleteLater();
            if (wasJoined && m_behaviour.announcePeers)
                announce(room);
        });
    }
}

void TestRelay::handleMessage(Peer& peer, const QByteArray& message, bool binary) {
    ReceivedFrame record{peer.index, peer.roomID, message, binary, WireJson::parseObject(message)};
    m_received.append(record);
    if (!record.frame || !record.frame->value(QStringLiteral("type")).isString())
        return;
    // A slot on frameReceived may close the link, which erases the peer and leaves the reference
    // dangling. The index is therefore copied before the signal and looked up again after it;
    // connection numbers are not reused, so it cannot find another client.
    const int index = peer.index;
    Q_EMIT frameReceived(record.type(), *record.frame);
    // The test may have dropped the link meanwhile.
    const auto stillThere = m_peers.find(index);
    if (stillThere != m_peers.end())
        handleFrame(stillThere->second, record.type(), *record.frame);
}

void TestRelay::handleFrame(Peer& peer, const QString& type, const QJsonObject& frame) {
    // A scripted error comes before any room change: a refused msg takes no revision and a refused
    // join leaves the peer unjoined. It goes out through send(), so holdReplies does not delay it.
    if (const auto error = m_behaviour.errorReplies.constFind(type);
        error != m_behaviour.errorReplies.cend()) {
        send(peer.socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                      {QStringLiteral("message"), *error}});
        return;
    }
    Room& room = m_rooms[peer.roomID];
    const qint64 now = Timestamp::now().millisecondsSince1970();

    if (type == QLatin1StringView("join")) {
        const bool skipHistory = frame.value(QStringLiteral("skipHistory")).toBool();
        const QJsonValue cursor = frame.value(QStringLiteral("cursor"));
        const std::optional<qint64> since =
            cursor.isDouble() ? std::optional<qint64>(cursor.toInteger()) : std::nullopt;
        peer.deviceID = text(frame, "deviceId");
        peer.mode = text(frame, "mode");
        const JoinReply joinReply = m_behaviour.joinReply;
        // Silence leaves joined false, so the client gets neither an answer nor the room's
        // messages and presence, though its device id and mode are already stored.
        if (joinReply == JoinReply::silence)
            return;
        // Set before announce() and sendLANPeers(), which skip peers that have not joined;
        // otherwise the newcomer would be missing from the counts and get no list.
        peer.joined = true;
        // JoinReply::history sends the history frames alone, joinedThenHistory sends a joined
        // frame and then the history, and joined sends just that frame. With skipHistory, all
        // three come down to a single joined frame.
        if (joinReply != JoinReply::history || skipHistory)
            send(peer.socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("joined")}});
        if (joinReply != JoinReply::joined && !skipHistory)
            sendHistory(peer, since);
        if (m_behaviour.announcePeers)
            announce(peer.roomID);
        if (!room.advertisements.isEmpty())
            sendLANPeers(peer.roomID);
    } else if (type == QLatin1StringView("ping")) {
        if (m_behaviour.pingReply == PingReply::pong)
            send(peer.socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}});
        else if (m_behaviour.pingReply == PingReply::notJson)
            peer.socket->sendTextMessage(QStringLiteral("still here"));
    } else if (type == QLatin1StringView("msg")) {
        // The stored message is built anew with the relay's own clock as ts. Fields of the
        // client's frame other than id, kind, enc and fileKey are dropped.
        QJsonObject message{{QStringLiteral("id"), frame.value(QStringLiteral("id"))},
                            {QStringLiteral("ts"), now},
                            {QStringLiteral("kind"), frame.value(QStringLiteral("kind"))},
                            {QStringLiteral("enc"), frame.value(QStringLiteral("enc"))}};
        if (frame.contains(QStringLiteral("fileKey")))
            message.insert(QStringLiteral("fileKey"), frame.value(QStringLiteral("fileKey")));
        message.insert(QStringLiteral("revision"), ++room.revision);
        const QJsonValue id = message.value(QStringLiteral("id"));
        // A resend moves the message to the end. If an id sits at revision 3 and the room is at 7,
        // the old entry goes and the new one is stored at 8, so a client with cursor 5 receives it
        // on its next join.
        room.entries.removeIf([&id](const QPair<qint64, QJsonValue>& entry) {
            return entry.second.toObject().value(QStringLiteral("id")) == id;
        });
        room.entries.append({room.revision, message});
        // The ack can be held back by reply(), while the other peers get the message at once, so a
        // test can study a message that is stored but not yet acknowledged.
        reply(peer, QJsonObject{{QStringLiteral("type"), QStringLiteral("ack")},
                                {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                {QStringLiteral("revision"), room.revision}});
        sendToOthers(peer, QJsonObject{{QStringLiteral("type"), QStringLiteral("msg")},
                                       {QStringLiteral("message"), message}});
    } else if (type == QLatin1StringView("delete")) {
        const QString id = text(frame, "id");
        const qint64 revision = addDeletion(peer.roomID, id);
        reply(peer, QJsonObject{{QStringLiteral("type"), QStringLiteral("delete-ack")},
                                {QStringLiteral("id"), id},
                                {QStringLiteral("revision"), revision}});
        sendToOthers(peer, QJsonObject{{QStringLiteral("type"), QStringLiteral("delete")},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("revision"), revision}});
    } else if (type == QLatin1StringView("file-init")) {
        // Granting a slot stores nothing; the key gets its bytes when serveHttp accepts the
        // upload. The first grant names file-1 and the path /upload/file-1. A scripted URL
        // replaces the address but not the key.
        const QString key = newFileKey();
        QUrl upload = httpBaseURL();
        upload.setPath(uploadPathPrefix + key);
        QJsonObject slot{{QStringLiteral("method"), m_behaviour.uploadMethod.value_or(QStringLiteral("PUT"))},
                         {QStringLiteral("url"), m_behaviour.uploadURL.value_or(upload.toString())}};
        if (m_behaviour.uploadHeaders)
            slot.insert(QStringLiteral("headers"), *m_behaviour.uploadHeaders);
        reply(peer, QJsonObject{{QStringLiteral("type"), QStringLiteral("file-init-ok")},
                                {QStringLiteral("reqId"), frame.value(QStringLiteral("reqId"))},
                                {QStringLiteral("key"), key},
                                {QStringLiteral("upload"), slot},
                                {QStringLiteral("maxBytes"), m_behaviour.maxBytes}});
    } else if (type == QLatin1StringView("file-url")) {
        QUrl download = httpBaseURL();
        download.setPath(filePathPrefix + text(frame, "key"));
        reply(peer,
              QJsonObject{{QStringLiteral("type"), QStringLiteral("file-url-ok")},
                          {QStringLiteral("reqId"), frame.value(QStringLiteral("reqId"))},
                          {QStringLiteral("url"), m_behaviour.downloadURL.value_or(download.toString())}});
    } else if (type == QLatin1StringView("lan-advertise")) {
        const QString deviceID = text(frame, "deviceId");
        room.advertisements.insert(deviceID,
                                   QJsonObject{{QStringLiteral("deviceId"), deviceID},
                                               {QStringLiteral("enc"), frame.value(QStringLiteral("enc"))},
                                               {QStringLiteral("updatedAt"), now}});
        sendLANPeers(peer.roomID);
    } else if (type == QLatin1StringView("lan-unadvertise")) {
        room.advertisements.remove(text(frame, "deviceId"));
        sendLANPeers(peer.roomID);
    }
}

// The cursor is exclusive: with entries at revisions 3, 4 and 5, cursor 4 sends just the last one,
// and no cursor sends all three.
void TestRelay::sendHistory(Peer& peer, std::optional<qint64> cursor) {
    const Room& room = m_rooms[peer.roomID];
    QJsonArray messages;
    for (const auto& [revision, entry] : room.entries) {
        if (!cursor || revision > *cursor)
            messages.append(entry);
    }
    QJsonArray deletedIds;
    if (cursor) {
        for (const auto& [revision, id] : room.deletions) {
            if (revision > *cursor)
                deletedIds.append(id);
        }
    }
    const qsizetype batchSize =
        m_behaviour.historyBatchSize > 0 ? m_behaviour.historyBatchSize : messages.size();
    qsizetype start = 0;
    // The body runs at least once, so an empty history still gives the client a complete frame.
    // Five messages with a batch size of 2 go out as 2, 2 and 1: only the first frame can have
    // reset set, and only the third is complete and carries the cursor and any deletedIds.
    do {
        QJsonArray batch;
        for (qsizetype index = start; index < messages.size() && index < start + batchSize; ++index)
            batch.append(messages.at(index));
        const bool last = start + batchSize >= messages.size();
        QJsonObject frame{{QStringLiteral("type"), QStringLiteral("history")},
                          {QStringLiteral("reset"), start == 0 && !cursor},
                          {QStringLiteral("messages"), batch},
                          {QStringLiteral("complete"), last}};
        // Revision 0 means the room has never stored anything, so there is no point to resume from
        // and the cursor is left out.
        if (last && room.revision > 0)
            frame.insert(QStringLiteral("cursor"), room.revision);
        if (last && !deletedIds.isEmpty())
            frame.insert(QStringLiteral("deletedIds"), deletedIds);
        send(peer.socket, frame);
        start += batchSize;
    } while (start < messages.size());
}

// Counts first and sends second, so the joined peers all get the same figures, themselves
// included. A mode nobody uses gives 0, and a peer with a mode outside the three raises count but
// none of the mode figures.
void TestRelay::announce(const QString& roomID) {
    int count = 0;
    QHash<QString, int> modes;
    for (const auto& [index, peer] : m_peers) {
        if (peer.joined && peer.roomID == roomID) {
            ++count;
            ++modes[peer.mode];
        }
    }
    const QJsonObject presence{{QStringLiteral("type"), QStringLiteral("presence")},
                               {QStringLiteral("count"), count}};
    const QJsonObject peerModes{{QStringLiteral("type"), QStringLiteral("peer-modes")},
                                {QStringLiteral("cloudPeers"), modes.value(QStringLiteral("cloud"))},
                                {QStringLiteral("lanPeers"), modes.value(QStringLiteral("lan"))},
                                {QStringLiteral("hosts"), modes.value(QStringLiteral("host"))}};
    for (const auto& [index, peer] : m_peers) {
        if (peer.joined && peer.roomID == roomID) {
            send(peer.socket, presence);
            send(peer.socket, peerModes);
        }
    }
}

void TestRelay::sendLANPeers(const QString& roomID) {
    const Room& room = m_rooms[roomID];
    for (const auto& [index, peer] : m_peers) {
        if (!peer.joined || peer.roomID != roomID)
            continue;
        // Built per recipient because a device is not sent its own advertisement. With a and b
        // advertised, a receives b, b receives a and a third device receives both. An empty list
        // is sent too, so clients learn when the last entry is withdrawn.
        QJsonArray peers;
        for (auto advertisement = room.advertisements.cbegin(); advertisement != room.advertisements.cend();
             ++advertisement) {
            if (advertisement.key() != peer.deviceID)
                peers.append(*advertisement);
        }
        send(peer.socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("lan-peers")},
                                      {QStringLiteral("peers"), peers}});
    }
}

// Acks and file grants pass through here; history, presence, pong and error frames use send()
// directly and are not held. The QPointer covers a client that disconnects before the release.
void TestRelay::reply(Peer& peer, const QJsonObject& frame) {
    if (m_behaviour.holdReplies)
        m_heldReplies.append({QPointer<QWebSocket>(peer.socket), frame});
    else
        send(peer.socket, frame);
}

void TestRelay::send(QWebSocket* socket, const QJsonObject& frame) {
    socket->sendTextMessage(QString::fromUtf8(WireJson::compact(frame)));
}

void TestRelay::sendToOthers(const Peer& from, const QJsonObject& frame) {
    for (const auto& [index, peer] : m_peers) {
        if (peer.joined && peer.roomID == from.roomID && index != from.index)
            send(peer.socket, frame);
    }
}

QString TestRelay::newFileKey() {
    return QStringLiteral("file-%1").arg(++m_nextFileKey);
}

void TestRelay::acceptHttp() {
    while (QTcpSocket* socket = m_http->nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serveHttp(socket); });
        // The buffers are keyed by socket pointer, so without this removal a later socket at the
        // same address would begin with leftover bytes.
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_httpBuffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Runs on each readyRead and returns until a whole request is there, since TCP may split it
// anywhere. If the headers end at offset 60 and Content-Length is 5, it waits for 60 + 4 + 5 = 69
// bytes, the 4 being the blank line's separator.
void TestRelay::serveHttp(QTcpSocket* socket) {
    QByteArray& buffer = m_httpBuffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype contentLength = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        // Splitting at LF leaves a CR at the end of the line, which trimmed() removes. A line
        // without a name before a colon is skipped, and a length that is not a number counts as 0.
        const QByteArray line = lines.at(index).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (headers.last().first.toLower() == "content-length")
            contentLength = headers.last().second.toLongLong();
    }
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    // The request takes copies before the entry is removed, because buffer refers into
    // m_httpBuffers and is invalid afterwards.
    const HttpRequest request{QString::fromLatin1(requestLine.value(0)),
                              QString::fromLatin1(requestLine.value(1)),
                              buffer.mid(headerEnd + 4, contentLength), headers};
    m_httpBuffers.remove(socket);
    m_httpRequests.append(request);

    // One scripted reply is used up by each complete request, uploads and downloads alike, so they
    // must be queued in the order the client makes its requests.
    const std::optional<HttpReply> scripted =
        m_scriptedHttpReplies.isEmpty() ? std::nullopt : std::optional(m_scriptedHttpReplies.takeFirst());
    int status = 404;
    QByteArray body;
    const bool upload =
        (request.method == QLatin1StringView("PUT") || request.method == QLatin1StringView("POST")) &&
        request.path.startsWith(uploadPathPrefix);
    if (upload) {
        status = 200;
    } else if (request.method == QLatin1StringView("GET") && request.path.startsWith(filePathPrefix)) {
        if (const std::optional<QByteArray> bytes = file(request.path.mid(filePathPrefix.size()))) {
            status = 200;
            body = *bytes;
        }
    }
    HttpReply answer{status, body};
    if (scripted) {
        // The script decides status and delivery, while an unset body falls back to the one found
        // above. A scripted 500 for a stored file thus still carries the file's bytes.
        answer = *scripted;
        if (!answer.body)
            answer.body = body;
    }
    // An upload is kept only when it is answered with success.
    if (upload && answer.status >= 200 && answer.status <= 299)
        m_files.insert(request.path.mid(uploadPathPrefix.size()), request.body);
    if (answer.delivery == HttpReply::Delivery::late) {
        // The client may hang up during the delay and its socket be deleted, which turns this
        // pointer null and drops the reply.
        QPointer<QTcpSocket> later(socket);
        QTimer::singleShot(answer.delayMilliseconds, this, [this, later, answer] {
            if (later)
                writeHttpReply(later, answer);
        });
        return;
    }
    writeHttpReply(socket, answer);
}

void TestRelay::writeHttpReply(QTcpSocket* socket, const HttpReply& answer) {
    const QByteArray body = answer.body.value_or(QByteArray());
    // The header states announced, and sent is what gets written. For a body of 10 bytes, cutShort
    // announces 10 and sends 5, while longerThanAnnounced announces 5 and sends 10; half of an odd
    // size is rounded down.
    qsizetype announced = body.size();
    qsizetype sent = body.size();
    if (answer.delivery == HttpReply::Delivery::cutShort)
        sent = body.size() / 2;
    else if (answer.delivery == HttpReply::Delivery::longerThanAnnounced)
        announced = body.size() / 2;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
    if (answer.delivery != HttpReply::Delivery::withoutLength)
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    socket->write(head + "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n" +
                  body.left(sent));
    // Bytes still waiting are written before the socket closes. With withoutLength, this close is
    // the client's only sign that the body has ended.
    socket->disconnectFromHost();
}
