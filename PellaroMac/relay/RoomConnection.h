#pragma once

#include "platform/BootClock.h"
#include "platform/Callback.h"
#include "relay/EncryptedPayload.h"
#include "relay/FileInitResponse.h"
#include "relay/FileURLResponse.h"
#include "relay/LANPeerAdvertisement.h"
#include "relay/PeerModesSummary.h"
#include "relay/RPCResult.h"
#include "relay/ReplyWaiter.h"
#include "relay/RoomConnectionTimings.h"
#include "relay/WireMessage.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

class QWebSocket;

// The Mac's client of one relay room: one WebSocket over which it joins the room, keeps the link
// alive with its own ping, turns the relay's frames into callbacks and correlates requests with
// their replies. It keeps no sync state of its own (no reconnect schedule, no cursor, no keys): its
// owner makes a new connection for every attempt and answers every reported loss.
//
// Everything runs on the main thread. Callbacks are called synchronously from frame dispatch and
// teardown, and the owner may drop or replace this connection from inside any of them. The
// results of the asynchronous operations are always delivered in a later turn of the event loop.
//
// QObject only because the socket's signals and the timers need a receiver that dies with it.
class RoomConnection final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultHandshakeTimeout = std::chrono::seconds(15);
    // A history frame carries many sealed messages, a text clip alone up to about 820 KB of base64;
    // 16 MiB holds a large batch while a misbehaving relay can never make us buffer without bound.
    static constexpr quint64 maximumIncomingMessageSize = 16 * 1024 * 1024;

    explicit RoomConnection(RoomConnectionTimings timings = {});
    // Fails every waiting request with RoomConnectionError::disconnected, so no caller is left
    // suspended on a connection that is gone; reports nothing.
    ~RoomConnection() override;

    RoomConnection(const RoomConnection&) = delete;
    RoomConnection& operator=(const RoomConnection&) = delete;

    // The reset flag as the relay sent it, with the number of messages left out of the frame because
    // they did not read: a reset history that lost any is no complete snapshot of the room.
    std::function<void(QList<WireMessage> messages, bool reset, QStringList deletedIds,
                       qsizetype droppedMessageCount)>
        onHistory;
    std::function<void(std::optional<qint64> cursor)> onHistoryComplete;
    std::function<void(WireMessage message)> onMessage;
    std::function<void(qint64 count)> onPresence;
    std::function<void(QString id, std::optional<qint64> revision)> onDelete;
    std::function<void(QList<LANPeerAdvertisement> peers)> onLANPeers;
    std::function<void(PeerModesSummary summary)> onPeerModes;
    // True when the room is joined; false when the link is lost, or dropped with notification.
    std::function<void(bool connected)> onConnectionChange;
    // The relay's error message, or the invalid-response text for a frame that does not read.
    std::function<void(QString message)> onError;

    // Opens the room: drops whatever was open without a report, then opens a WebSocket at url or,
    // without one, at defaultRelayURL() followed by "vault", "ws" and the room id, and sends the
    // join once the socket is open. Returns at once; the outcome comes through onConnectionChange.
    void connect(QString roomID, std::optional<qint64> cursor, std::optional<QString> deviceID,
                 std::optional<QString> role, std::optional<QString> mode, bool skipHistory,
                 std::optional<QUrl> url = std::nullopt,
                 std::chrono::milliseconds handshakeTimeout = defaultHandshakeTimeout);
    // Drops the socket (close code 1001), forgets the room and fails every waiting request with
    // RoomConnectionError::disconnected; reports onConnectionChange(false) only when notify is true.
    void disconnect(bool notify);

    // The machine woke from sleep: the timers stood still meanwhile, so every wait is checked at once
    // against the clock that kept counting. Overdue requests and an overdue handshake fail, and a
    // joined link that was quiet is probed with a ping now, so a link that died asleep is noticed
    // one pong wait after the wake rather than a whole heartbeat later.
    void handleSystemResume();

    bool isConnected() const { return m_isConnected; }
    // The room's WebSocket URL under a relay endpoint: its path with "vault", "ws" and the room id.
    static QUrl roomURL(const QUrl& base, const QString& roomID);
    // The room of the current or last socket; kept after a failure, cleared by disconnect.
    const std::optional<QString>& roomID() const { return m_roomID; }

    // The revision of the relay's "ack" for the message.
    QCoro::Task<std::optional<qint64>> sendMessage(QString id, QString kind, EncryptedPayload encrypted,
                                                   std::optional<QString> fileKey);
    // The revision of the relay's "delete-ack".
    QCoro::Task<std::optional<qint64>> deleteMessage(QString id);
    // A file request: "type" and "reqId" are written over the extra keys.
    QCoro::Task<RPCResult> request(QString type, QString requestID, QJsonObject extra);
    QCoro::Task<FileInitResponse> requestUpload();
    QCoro::Task<FileURLResponse> requestDownloadURL(QString key);
    // One frame without a reply; needs a socket, not a joined room. A socket still opening sends it
    // right after the join.
    QCoro::Task<void> advertiseLAN(QString deviceID, EncryptedPayload encrypted);
    QCoro::Task<void> unadvertiseLAN(QString deviceID);

    // The sizes of the three waiting tables.
    qsizetype pendingRequestCount() const { return m_pending.size(); }
    qsizetype pendingMessageAckCount() const { return m_pendingMessageAcks.size(); }
    qsizetype pendingDeleteAckCount() const { return m_pendingDeleteAcks.size(); }

private:
    using Revision = std::optional<qint64>;
    // Counts through suspend: a link or request that ran out of time asleep is over at the wake.
    using Clock = BootClock;

    // A waiting request. The serial tells a request apart from a later one under the same id, so a
    // time-out or failed send of the first can never complete the second.
    template <class T>
    struct Waiting {
        quint64 serial = 0;
        ReplyWaiter<T> waiter;
        Clock::time_point deadline;
    };
    template <class T>
    using Table = QHash<QString, Waiting<T>>;

    enum class HeartbeatPhase { waitingToPing, awaitingSignOfLife };

    template <class Callback, class... Arguments>
    static void call(const Callback& callback, Arguments&&... arguments) {
        callCopy(callback, std::forward<Arguments>(arguments)...);
    }

    // Registers a request under id, sends its frame and arms its time-out; the returned waiter
    // settles exactly once. Fails at once (in a later turn) when the room is not joined.
    template <class T>
    ReplyWaiter<T> startRequest(Table<T>& table, const QString& id, const QJsonObject& frame);
    template <class T>
    void failEntry(Table<T>& table, const QString& id, quint64 serial, std::exception_ptr error);
    template <class T>
    void resolve(Table<T>& table, const QString& id, T value);
    template <class T>
    void failOverdue(Table<T>& table, Clock::time_point now);
    void sendPing(QWebSocket* socket);

    // Writes one frame as a text message on the current, open socket; throws when it cannot.
    void sendNow(const QJsonObject& frame);
    QCoro::Task<void> sendWithoutReply(QJsonObject frame);
    // Writes a frame of the link itself (join, ping); a failure ends the link. True when the frame
    // went out and this connection is still there with that socket.
    bool sendOrFail(QWebSocket* socket, const QJsonObject& frame);

    void openSocket(QWebSocket* socket, QUrl url);
    void handleOpened(QWebSocket* socket);
    void handleFrame(QByteArrayView bytes);
    void dispatch(const QString& type, const QJsonObject& frame);
    void reportInvalidResponse();
    void markJoined();
    void handleHandshakeTimeout();
    void startHeartbeat();
    void handleHeartbeatTimer();
    void handleFailure(QWebSocket* socket, std::exception_ptr error);
    // Takes the socket away from this connection: our slots off, timers stopped, closed with 1001
    // and deleted in a later turn.
    void dropSocket();
    void failPending(std::exception_ptr error);

    RoomConnectionTimings m_timings;
    QWebSocket* m_socket = nullptr;
    bool m_socketOpen = false;
    QJsonObject m_joinFrame;
    QTimer m_handshakeTimer;
    QTimer m_heartbeatTimer;
    HeartbeatPhase m_heartbeatPhase = HeartbeatPhase::waitingToPing;
    Clock::time_point m_pingSentAt;
    Clock::time_point m_handshakeDeadline;
    Table<RPCResult> m_pending;
    Table<Revision> m_pendingMessageAcks;
    Table<Revision> m_pendingDeleteAcks;
    // Frames without a reply that wait for the socket to open.
    QList<ReplyWaiter<std::monostate>> m_awaitingOpen;
    quint64 m_nextSerial = 0;
    std::optional<QString> m_roomID;
    // Monotonic, so a step of the wall clock can neither fake nor hide a missed heartbeat.
    Clock::time_point m_lastReceivedAt = Clock::time_point::min();
    bool m_isConnected = false;
};
