#pragma once

#include "history/ClipboardClip.h"
#include "platform/BootClock.h"
#include "platform/Callback.h"
#include "platform/Timestamp.h"
#include "relay/FileMetadata.h"
#include "relay/PeerModesSummary.h"
#include "relay/ReplyWaiter.h"
#include "relay/RoomSession.h"
#include "relay/TextPayload.h"
#include "relay/WireMessage.h"
#include "sync/ClipboardSyncCoordinatorSettings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QtGlobal>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class MacLocalServer;
class NetworkAddressDiscovery;
class PowerEvents;
class RoomConnection;
struct UploadDescriptor;

// Keeps this machine's clip history in step with the user's other devices through the relay room:
// the sync status, start and stop, one relay connection per attempt with its reconnect schedule,
// the outbound flush of pending clips and deletions, everything the room sends about the shared
// history with the history cursor the owner persists, and image and file clips uploaded to and
// downloaded from the hosts the relay names. It owns the LAN server and the address discovery: phones
// on the same network join it directly, and this machine's LAN endpoint is advertised through the
// room. It carries the transfer conversation's texts, files and deletions both ways.
//
// Main thread only. It reports upward through the callbacks and providers below, called
// synchronously; an empty one does nothing or gives an empty result.
//
// QObject only because its timer and its tasks hold it weakly.
class ClipboardSyncCoordinator final : public QObject {
    Q_OBJECT

public:
    // Where sync stands. Only lanConnected carries a number: the LAN clients connected.
    struct Status {
        enum class Case { notConfigured, connecting, connected, disconnected, lanConnected };

        Case kind = Case::notConfigured;
        qint64 lanClientCount = 0;

        static Status notConfigured() { return {Case::notConfigured, 0}; }
        static Status connecting() { return {Case::connecting, 0}; }
        static Status connected() { return {Case::connected, 0}; }
        static Status disconnected() { return {Case::disconnected, 0}; }
        static Status lanConnected(qint64 clients) { return {Case::lanConnected, clients}; }

        // The localized line the views show.
        QString text() const;

        bool operator==(const Status& other) const {
            return kind == other.kind &&
                   (kind != Case::lanConnected || lanClientCount == other.lanClientCount);
        }
    };

    // The LAN server's port and this machine's addresses, with the peers each side sees.
    struct LocalServerInfo {
        std::optional<quint16> port;
        // Best first.
        QStringList addresses;
        qint64 lanClientCount = 0;
        qint64 remoteCloudPeerCount = 0;

        // The first address, a colon and the port; none without a port or an address.
        std::optional<QString> primaryEndpoint() const;

        bool operator==(const LocalServerInfo&) const = default;
    };

    // The sender name of a clip from another device, and the device name when its payload has none.
    static inline constexpr char remoteSourceAppName[] = "Pellaro";
    static inline constexpr char unnamedDevicePrefix[] = "Device ";
    // How this machine joins a room.
    static inline constexpr char hostRole[] = "host";
    static inline constexpr char hostMode[] = "host";
    static inline constexpr char recoverableFailureLog[] =
        "Cloud sync paused after a recoverable failure: %1";
    static inline constexpr char unsyncableClipLog[] = "Skipping an unsyncable clipboard item: %1";
    static inline constexpr char invalidPayloadLog[] =
        "Discarding an invalid encrypted clipboard payload: %1";
    static inline constexpr char uploadFailedText[] = "Clipboard file upload failed.";
    static inline constexpr char downloadFailedText[] = "Clipboard file download failed.";
    // What a file clip is called and typed as when the clip itself names nothing.
    static inline constexpr char defaultImageName[] = "Clipboard Image.png";
    static inline constexpr char defaultFileName[] = "Clipboard File";
    static inline constexpr char defaultImageMime[] = "image/png";
    static inline constexpr char defaultFileMime[] = "application/octet-stream";
    static inline constexpr char lanClipFileKeyPrefix[] = "clip-";
    static inline constexpr char lanClientsLog[] = "LAN direct clients connected: %1";
    static inline constexpr char advertisingLog[] = "Advertising LAN endpoint %1:%2";
    static inline constexpr char lanFileFailureLog[] = "Failed to decrypt LAN clipboard file: %1";
    static inline constexpr char lanFileDiscardedLog[] = "Discarding a staged LAN clipboard file: %1";
    static inline constexpr char transferUploadFailedText[] = "Transfer file upload failed.";
    static inline constexpr char transferDownloadFailedText[] = "Transfer file download failed.";
    // The largest transfer file offered over the LAN.
    static constexpr qint64 maximumLANTransferFileSize = 1'073'741'824;
    // The longest ct of a sealed text message, in characters.
    static constexpr qint64 maximumTextCiphertextLength = 614'400;

    ClipboardSyncCoordinator(QString deviceID, bool startsLocalServices,
                             ClipboardSyncCoordinatorSettings settings = {});
    ~ClipboardSyncCoordinator() override;

    ClipboardSyncCoordinator(const ClipboardSyncCoordinator&) = delete;
    ClipboardSyncCoordinator& operator=(const ClipboardSyncCoordinator&) = delete;

    // --- reports and providers, installed once by the owner -------------------------------------
    std::function<void(Status)> onStatusChange;
    std::function<void(LocalServerInfo)> onLocalServerInfoChange;
    std::function<void(ClipboardClip)> onRemoteClip;
    std::function<void(QUuid)> onClipSynced;
    // The deleted clips whose deletion the relay has not acknowledged, oldest first.
    std::function<QList<QUuid>()> pendingDeletions;
    std::function<void(QUuid)> onDeletionSynced;
    std::function<void(QUuid)> onRemoteDelete;
    // The clip ids of a reset history once it completed whole: the owner drops the synced and
    // remote clips that are not among them.
    std::function<void(QSet<QUuid>)> onHistorySnapshot;
    // The owner persists the cursor and hands it back to start().
    std::function<void(qint64)> onCursorChange;
    std::function<void()> onCursorReset;
    std::function<void(QUuid, QString)> onClipRejected;
    // The ids of the clips still to send, oldest first; each clip is read through clipByIDProvider
    // at its turn, so no more than one clip's data is held at a time.
    std::function<QList<QUuid>()> pendingClips;
    std::function<QList<ClipboardClip>()> recentClipsProvider;
    std::function<std::optional<ClipboardClip>(QUuid)> clipByIDProvider;
    std::function<QList<WireMessage>(RoomSession)> transferHistoryProvider;
    std::function<std::optional<QByteArray>(QString, RoomSession)> transferFileDataProvider;
    // Message id, sent date, payload, via LAN.
    std::function<void(QString, Timestamp, TextPayload, bool)> onIncomingTransferText;
    // Message id, sent date, metadata, file key, expiry date, is expired, via LAN, staged file, session.
    std::function<void(QString, Timestamp, FileMetadata, std::optional<QString>, std::optional<Timestamp>,
                       bool, bool, std::optional<QUrl>, RoomSession)>
        onIncomingTransferFile;
    std::function<void(QString)> onIncomingTransferDelete;
    std::function<void(QString)> onActionableError;

    // --- the owner's operations ----------------------------------------------------------------
    // Ends whatever ran before, takes the cursor, and with a code derives its session off the main
    // thread and opens the room. Returns once the room is being opened (not joined), or once an
    // empty code or a failed derivation has been reported. A later start() or stop() overtakes a
    // derivation still running: its outcome is then dropped unseen.
    QCoro::Task<> start(QString syncCode, std::optional<qint64> historyCursor);
    void stop();
    // At termination: withdraws the LAN advertisement of a joined room; the link stays open.
    void shutdown();

    // The machine woke (logind's report, which the coordinator follows itself): the link's own waits
    // are checked at once, and a reconnect wait whose time passed asleep ends now.
    void handleSystemResume();

    // A clip just captured while sync is on: offered to the LAN clients and, with cloud peers in the
    // room, flushed to the relay.
    void enqueue(const ClipboardClip& clip);
    // Starts the outbound flush while the room is joined and has cloud peers; a request during a run
    // makes exactly one more run follow it.
    void requestFlush();
    bool isFlushRunning() const { return m_flushRunning; }

    // The transfer conversation: a text or file goes over the LAN while any LAN client is connected,
    // else through the joined relay, never both ways; a deletion goes both ways.
    // True when the text went to the LAN clients.
    QCoro::Task<bool> sendTransferText(QString id, QString text);
    struct SentTransferFile {
        QString fileKey;
        bool viaLAN = false;
        bool operator==(const SentTransferFile&) const = default;
    };
    QCoro::Task<SentTransferFile> sendTransferFile(QString id, QUrl fileURL, QString name, QString mime,
                                                   qint64 size);
    QCoro::Task<> deleteTransferMessage(QString id);
    // The plaintext of a file another device put on the relay.
    QCoro::Task<QByteArray> downloadTransferFile(QString fileKey, FileMetadata metadata);

    // The sealed LAN form of a clip, as phones receive it live and in their join history; none for a
    // clip without content or one that cannot be sealed.
    std::optional<WireMessage> lanWireMessage(const ClipboardClip& clip, const RoomSession& session) const;
    // The nonce of a clip's file offered over the LAN, derived from its id and fingerprint.
    static QString lanFileIV(const ClipboardClip& clip, const QByteArray& roomKey);

    // The reports of the LAN server and the address discovery, each handled in a later turn than
    // the report itself.
    void handleListeningChange(std::optional<quint16> port);
    void handleClientCountChange(qint64 count);
    void handleAddressesChange(const QStringList& addresses);

    // --- state ---------------------------------------------------------------------------------
    MacLocalServer& localServer() const { return *m_localServer; }
    const Status& status() const { return m_status; }
    LocalServerInfo localServerInfo() const;
    std::optional<quint16> localServerPort() const { return m_localServerPort; }
    const QStringList& localAddresses() const { return m_localAddresses; }
    qint64 lanClientCount() const { return m_lanClientCount; }
    qint64 remoteCloudPeerCount() const { return m_remoteCloudPeerCount; }
    const QString& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }
    const std::optional<RoomSession>& session() const { return m_session; }
    bool isSignalingConnected() const { return m_signalingConnected; }
    std::optional<qint64> historyCursor() const { return m_historyCursor; }
    qint64 connectionGeneration() const { return m_connectionGeneration; }
    qint64 reconnectAttempt() const { return m_reconnectAttempt; }
    // The length of the reconnect wait under way; none while there is none.
    std::optional<std::chrono::milliseconds> pendingReconnectDelay() const;

    // --- shared by the coordinator's parts -----------------------------------------------------
    void updateStatus();
    // A sync operation of the given connection generation failed. Only the current generation's
    // failures count: recoverable ones end the link (the reconnect takes over), actionable ones
    // reach the user, our own aborts end silently.
    void handleSyncFailure(std::exception_ptr error, qint64 generation);
    // Opens a new relay connection for the current session.
    void connect();

    // The localized text of a failure.
    static QString errorText(const std::exception_ptr& error);

private:
    enum class FailureClass { recoverable, actionable, cancelled };
    // A download's outcome: done, with the opened clip or none (the message is dropped for good), or
    // not done now (its revision stays held, and the next connect brings the message again).
    struct DownloadResult {
        bool retry = false;
        std::optional<ClipboardClip> clip;
    };
    // How an HTTP request ended.
    struct HttpOutcome {
        std::optional<int> status;
        int error = 0;
        // No answer at all: the request never got a status, or the link failed under it.
        bool transportFailure = false;
        // The body, up to the limit given.
        QByteArray body;
        // The answer announced or brought more than the limit, and was cut off.
        bool overLimit = false;
    };

    static FailureClass classify(const std::exception_ptr& error);

    template <class Callback, class... Arguments>
    static void call(const Callback& callback, Arguments&&... arguments) {
        callCopy(callback, std::forward<Arguments>(arguments)...);
    }

    // Lifecycle.
    void setStatus(Status status);
    void reportLocalServerInfo();
    void installCallbacks(RoomConnection& connection, qint64 generation);
    bool isCurrent(qint64 generation) const { return generation == m_connectionGeneration; }
    void handleConnectionChange(bool joined, RoomConnection* reporter);
    void handlePeerModes(qint64 cloudPeers);
    void handleRelayError(const QString& message, qint64 generation);
    void scheduleReconnect();
    void endReconnectWait();
    void handleReconnectTimer();
    QCoro::Task<> withdrawAndClose(std::unique_ptr<RoomConnection> connection);
    QCoro::Task<> withdrawLANAdvertisement(QPointer<RoomConnection> connection);

    // Outbound.
    bool isFlushCancelled(quint64 run, qint64 generation) const;
    void cancelFlush();
    QCoro::Task<> flushPending(quint64 run, qint64 generation);
    QCoro::Task<std::optional<qint64>> sendClip(ClipboardClip clip, QPointer<RoomConnection> connection,
                                                quint64 run, qint64 generation);
    QCoro::Task<std::optional<qint64>> sendTextClip(ClipboardClip clip, QPointer<RoomConnection> connection,
                                                    RoomSession session);
    QCoro::Task<std::optional<qint64>> sendFileClip(ClipboardClip clip, QPointer<RoomConnection> connection,
                                                    RoomSession session, quint64 run, qint64 generation);
    // Relay files.
    QCoro::Task<> runDownload(WireMessage message, FileMetadata metadata, QString fileKey, qint64 generation);
    QCoro::Task<DownloadResult> downloadClipFile(WireMessage message, FileMetadata metadata, QString fileKey,
                                                 qint64 generation);
    ClipboardClip remoteFileClip(const WireMessage& message, const FileMetadata& metadata,
                                 QByteArray data) const;
    QNetworkRequest fileRequest(const QUrl& url) const;
    // Sends the sealed body to an upload slot the relay granted, with the slot's method and headers.
    QNetworkReply* startUpload(const UploadDescriptor& slot, const QByteArray& body);
    // Runs a request to its end, keeping at most bodyLimit bytes of the answer (none with 0); a body
    // or announced length beyond the limit aborts it.
    QCoro::Task<HttpOutcome> finish(QNetworkReply* reply, qint64 bodyLimit);
    // Until the current connection has joined the room; throws once it is lost or replaced first.
    QCoro::Task<> untilJoined();
    void releaseJoinWaiters(bool joined);

    // LAN side.
    void wireLocalServer();
    void startLocalServices();
    void advertiseLANEndpoint();
    QList<WireMessage> lanHistory();
    std::optional<QByteArray> servedFileBytes(const QString& key);
    void handleIncomingLANMessage(const WireMessage& message, const std::optional<QUrl>& stagedFileURL);
    void handleIncomingLANDelete(const QString& id);
    QCoro::Task<> importLANFileClip(WireMessage message, FileMetadata metadata, QString stagedPath,
                                    RoomSession session);

    // Transfer bridge.
    // Records a revision the relay gave a transfer message, while its connection is current.
    void recordTransferRevision(std::optional<qint64> revision, qint64 generation);
    QCoro::Task<SentTransferFile> sendTransferFileThroughRelay(QString id, QUrl fileURL, QString name,
                                                               QString mime, qint64 size);

    // Inbound.
    void handleHistory(const QList<WireMessage>& messages, bool reset, const QStringList& deletedIDs,
                       qsizetype droppedMessageCount, qint64 generation);
    void handleHistoryComplete(std::optional<qint64> cursor);
    void handleRelayMessage(const WireMessage& message, qint64 generation);
    void handleRemoteDelete(const QString& id, std::optional<qint64> revision);
    void process(const QList<WireMessage>& messages, qint64 generation);
    // Whether the revision of the message is left to a download that holds it.
    bool dispatch(const WireMessage& message, qint64 generation, qint64 nowMilliseconds);
    ClipboardClip remoteTextClip(const WireMessage& message, const TextPayload& payload) const;
    // The payload's device name, else "Device " and the start of the sender's id.
    static QString senderName(const std::optional<QString>& deviceName, const QString& from);
    void recordRevision(qint64 revision);
    void resetHistoryCursor();
    void advanceHistoryCursor();
    void blockRevision(std::optional<qint64> revision);
    void unblockRevision(std::optional<qint64> revision);
    void clearHistoryCollection();

    ClipboardSyncCoordinatorSettings m_settings;
    // Cleared first by the destructor, so work it resumes while tearing down touches nothing.
    std::shared_ptr<bool> m_alive;
    // The one session for file uploads and downloads; it keeps no cookies.
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<RoomConnection> m_connection;
    std::unique_ptr<PowerEvents> m_powerEvents;
    std::unique_ptr<NetworkAddressDiscovery> m_networkDiscovery;
    // Its reports and providers hold this coordinator weakly; it goes first.
    std::unique_ptr<MacLocalServer> m_localServer;
    std::optional<RoomSession> m_session;
    // The reconnect wait: the timer wakes us, and the deadline on the boot clock decides, so the
    // time the system spent asleep counts too.
    QTimer m_reconnectTimer;
    std::optional<BootClock::time_point> m_reconnectDeadline;
    std::chrono::milliseconds m_reconnectDelay{0};
    qint64 m_reconnectAttempt = 0;
    bool m_flushRunning = false;
    bool m_flushRequested = false;
    // Taken by every flush and every cancellation: a flush whose run is no longer current ends.
    quint64 m_flushRun = 0;
    // Downloads of the join's own history, which the relay answers only once the room is joined.
    QList<ReplyWaiter<std::monostate>> m_awaitingJoin;
    // The flush's upload in flight, aborted by a cancellation.
    QPointer<QNetworkReply> m_flushReply;
    const QString m_deviceID;
    const QString m_deviceName;
    QSet<QUuid> m_historySnapshotIDs;
    bool m_historyWasReset = false;
    // A frame of the reset history being collected left a message out.
    bool m_historySnapshotIncomplete = false;
    std::optional<qint64> m_historyCursor;
    std::optional<qint64> m_highestObservedRevision;
    QMap<qint64, qint64> m_blockedRevisionCounts;
    QSet<QUuid> m_remoteDeletedIDs;
    qint64 m_connectionGeneration = 0;
    // Taken by every start() and stop(), so a derivation can tell it was overtaken.
    quint64 m_startSerial = 0;
    std::optional<quint16> m_localServerPort;
    QStringList m_localAddresses;
    qint64 m_lanClientCount = 0;
    qint64 m_remoteCloudPeerCount = 0;
    bool m_signalingConnected = false;
    Status m_status;
};

Q_DECLARE_METATYPE(ClipboardSyncCoordinator::Status)
Q_DECLARE_METATYPE(ClipboardSyncCoordinator::LocalServerInfo)
