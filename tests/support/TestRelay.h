#pragma once

#include "relay/WireMessage.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <map>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The relay's side of the room protocol on 127.0.0.1, for tests. Rooms are named by the path
// "/vault/ws/<room id>". A join is answered with the room's history (a reset snapshot without a
// cursor, else what came after the cursor) ending in a complete batch with the latest revision;
// "msg" is stored with the next revision, acknowledged and passed to the room's other peers, and so
// is "delete"; "file-init" and "file-url" grant URLs served by the relay's own HTTP server, which
// keeps uploaded bytes in memory. A message id holds one entry: a message sent again under the same id
// replaces it under the next revision. Presence and peer-mode counts go to the room whenever a peer joins
// or leaves. Everything received is recorded, and the behaviour can be scripted to misbehave.
class TestRelay final : public QObject {
    Q_OBJECT

public:
    // How a join is answered.
    enum class JoinReply { history, joinedThenHistory, joined, silence };
    // How a "ping" is answered.
    enum class PingReply { pong, notJson, silence };

    struct Behaviour {
        JoinReply joinReply = JoinReply::history;
        // Messages per history frame; 0 sends the whole history in one frame.
        int historyBatchSize = 0;
        PingReply pingReply = PingReply::pong;
        // Keeps acknowledgements and file grants back until releaseHeldReplies().
        bool holdReplies = false;
        // Frame type -> message: such frames are answered with an "error" frame instead.
        QHash<QString, QString> errorReplies;
        // Sends "presence" and "peer-modes" to the room when a peer joins or leaves.
        bool announcePeers = true;
        qint64 maxBytes = 94'371'840;
        // The upload slot that "file-init" grants: each part left unset is the relay's own (PUT to
        // its file server, no headers). Texts go out as they are, valid or not.
        std::optional<QString> uploadMethod;
        std::optional<QString> uploadURL;
        std::optional<QJsonObject> uploadHeaders;
        // The URL that "file-url" grants instead of the relay's own.
        std::optional<QString> downloadURL;
    };

    // How the file server answers one request; scripted answers are used up in order.
    struct HttpReply {
        enum class Delivery {
            whole,
            // After the delay.
            late,
            // Half the body, then the link closes.
            cutShort,
            // A Content-Length of half the body, then all of it.
            longerThanAnnounced,
            // No Content-Length: the body ends with the link.
            withoutLength,
        };
        int status = 200;
        // None: what the relay would send (the stored file of a download, nothing for an upload).
        std::optional<QByteArray> body = std::nullopt;
        Delivery delivery = Delivery::whole;
        int delayMilliseconds = 0;
    };

    struct ReceivedFrame {
        int connection = 0;
        QString roomID;
        QByteArray text;
        bool binary = false;
        // The frame when the text is a JSON object.
        std::optional<QJsonObject> frame;
        QString type() const;
    };

    struct HttpRequest {
        QString method;
        QString path;
        QByteArray body;
        // In the order sent, names as sent.
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    TestRelay();
    ~TestRelay() override;

    // ws://127.0.0.1:<port>, the relay endpoint as the program's setting would name it.
    QUrl baseURL() const;
    QUrl roomURL(const QString& roomID) const;
    // http://127.0.0.1:<port> of the file server.
    QUrl httpBaseURL() const;

    Behaviour& behaviour() { return m_behaviour; }

    // Room content. A message is stored with the next revision of its room, which is returned.
    qint64 addMessage(const QString& roomID, WireMessage message);
    // As a peer of the room would send it: stored with the next revision and passed to every joined
    // client of the room.
    qint64 deliverMessage(const QString& roomID, WireMessage message);
    // A history entry stored as it is, malformed or not; it takes the next revision.
    qint64 addRawHistoryEntry(const QString& roomID, const QJsonValue& entry);
    qint64 addDeletion(const QString& roomID, const QString& messageID);
    QList<QJsonValue> history(const QString& roomID) const;
    qint64 latestRevision(const QString& roomID) const;

    // Files behind the granted URLs.
    void putFile(const QString& key, const QByteArray& bytes);
    std::optional<QByteArray> file(const QString& key) const;
    QList<HttpRequest> httpRequests() const { return m_httpRequests; }
    void scriptHttpReply(HttpReply reply) { m_scriptedHttpReplies.append(std::move(reply)); }

    // Sends to every open connection (of one room, when given) as it is: frames the relay would
    // never send, foreign and late replies, text that is not JSON, binary messages.
    void broadcast(const QByteArray& text, bool binary = false,
                   const std::optional<QString>& roomID = std::nullopt);
    void broadcastFrame(const QJsonObject& frame, const std::optional<QString>& roomID = std::nullopt);
    void releaseHeldReplies();
    // Drops every connection at once, without a closing handshake.
    void abortConnections();
    // Closes every connection with the given close code.
    void closeConnections(int closeCode);

    // Records.
    QList<ReceivedFrame> received() const { return m_received; }
    QList<QJsonObject> receivedFrames(const QString& type) const;
    void clearReceived() { m_received.clear(); }

Q_SIGNALS:
    // Each frame a client sent, before the relay acts on it: a test can drop the link at that point.
    void frameReceived(const QString& type, const QJsonObject& frame);

public:
    // The request paths of every connection accepted so far, in order.
    QStringList requestPaths() const { return m_requestPaths; }
    int openConnectionCount() const;
    // Peers that joined, per room, still connected.
    int joinedPeerCount(const QString& roomID) const;
    // The close code each client sent when it closed, in order; none for a link that just ended.
    QList<int> clientCloseCodes() const { return m_clientCloseCodes; }

private:
    struct Peer {
        int index = 0;
        QWebSocket* socket = nullptr;
        QString roomID;
        bool joined = false;
        QString deviceID;
        QString mode;
    };
    struct Room {
        // Each entry: revision and the stored message (or deletion marker).
        QList<QPair<qint64, QJsonValue>> entries;
        QList<QPair<qint64, QString>> deletions;
        QMap<QString, QJsonObject> advertisements;
        qint64 revision = 0;
    };

    void acceptConnection();
    void handleMessage(Peer& peer, const QByteArray& text, bool binary);
    void handleFrame(Peer& peer, const QString& type, const QJsonObject& frame);
    void sendHistory(Peer& peer, std::optional<qint64> cursor);
    void announce(const QString& roomID);
    void sendLANPeers(const QString& roomID);
    void reply(Peer& peer, const QJsonObject& frame);
    void send(QWebSocket* socket, const QJsonObject& frame);
    void sendToOthers(const Peer& from, const QJsonObject& frame);
    Peer* peerFor(QWebSocket* socket);
    QList<QPointer<QWebSocket>> peerSockets() const;
    void acceptHttp();
    void serveHttp(QTcpSocket* socket);
    void writeHttpReply(QTcpSocket* socket, const HttpReply& answer);
    QString newFileKey();

    Behaviour m_behaviour;
    QWebSocketServer* m_server = nullptr;
    QTcpServer* m_http = nullptr;
    std::map<int, Peer> m_peers;
    QHash<QString, Room> m_rooms;
    QHash<QString, QByteArray> m_files;
    QHash<QTcpSocket*, QByteArray> m_httpBuffers;
    QList<HttpRequest> m_httpRequests;
    QList<HttpReply> m_scriptedHttpReplies;
    QList<QPair<QPointer<QWebSocket>, QJsonObject>> m_heldReplies;
    QList<ReceivedFrame> m_received;
    QStringList m_requestPaths;
    QList<int> m_clientCloseCodes;
    int m_nextConnection = 0;
    int m_nextFileKey = 0;
};
