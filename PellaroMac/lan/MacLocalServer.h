#pragma once

#include "lan/LanServerTimings.h"
#include "relay/RoomSession.h"
#include "relay/WireMessage.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

class ClientConnection;
class LanListener;
class QTimer;
class TcpConnection;

// The small HTTP/1.1 and WebSocket server that phones on the same network talk to. Every route
// needs the room's LAN token; "/health" answers who this is, "/ws" upgrades to the LAN protocol,
// "/api/files/" uploads and downloads sealed files.
//
// Threads: the listener, the connections and every field below the public ones live on the
// server's own thread and are touched only there, without locks. The public operations may be
// called from any thread; each is queued onto the server thread, in call order. The two reports
// arrive on the thread that constructed the server (the owner's), and so do the calls of the
// awaited closures, whose results go back to the server thread. The owner installs the closures
// before the first start() and does not change them afterwards.
class MacLocalServer final {
public:
    // A message accepted from a phone, exactly as it was echoed to the clients.
    struct IncomingMessage {
        WireMessage wire;
        // For "file" and "transfer-file": the completed upload in the staging folder. The server
        // never deletes it; the receiver of the message does.
        std::optional<QUrl> stagedFileURL;

        bool operator==(const IncomingMessage&) const = default;
    };

    // What fileProvider answers for a key: bytes held in memory, or a file to stream.
    struct ServedFile {
        struct Data {
            QByteArray bytes;
            bool operator==(const Data&) const = default;
        };
        struct FileURL {
            QUrl url;
            // The file's true size: it is what Content-Length announces.
            qint64 size = 0;
            bool operator==(const FileURL&) const = default;
        };
        std::variant<Data, FileURL> value;

        static ServedFile data(QByteArray bytes) { return ServedFile{Data{std::move(bytes)}}; }
        static ServedFile fileURL(QUrl url, qint64 size) { return ServedFile{FileURL{std::move(url), size}}; }
        bool operator==(const ServedFile&) const = default;
    };

    enum class Authorization { authorized, unauthorized, notConfigured };

    static constexpr qsizetype maximumHeadSize = 32'768;
    // Connections served at once; at the cap the listener pauses until one closes.
    static constexpr std::size_t maximumConnections = 256;
    static constexpr quint16 goingAwayCloseCode = 1001;
    static constexpr quint16 normalCloseCode = 1000;
    static constexpr qint64 maximumUploadSize = 1'073'741'824;
    static constexpr qsizetype historyBudget = 524'288;
    static constexpr std::size_t maximumPendingSlots = 64;
    static constexpr qsizetype streamChunkSize = 262'144;

    // Without a staging folder, uploads go to "LANStaging" in the application's data folder.
    MacLocalServer(QString deviceID, QString deviceName,
                   std::optional<QString> stagingDirectory = std::nullopt, LanServerTimings timings = {});
    // Stops listening and closes every connection, then ends the server thread.
    ~MacLocalServer();
    MacLocalServer(const MacLocalServer&) = delete;
    MacLocalServer& operator=(const MacLocalServer&) = delete;

    // The listening port when the listener becomes ready; none when it fails or is stopped.
    std::function<void(std::optional<quint16> port)> onListeningChange;
    // The number of WebSocket clients, after each change.
    std::function<void(qint64 count)> onClientCountChange;
    // The history a client receives when it joins. None installed: an empty history.
    std::function<QCoro::Task<QList<WireMessage>>()> historyProvider;
    // Bytes of a download that has no staged upload. None installed, or no file: 404.
    std::function<QCoro::Task<std::optional<ServedFile>>(QString key)> fileProvider;
    std::function<QCoro::Task<void>(IncomingMessage message)> onIncomingMessage;
    std::function<QCoro::Task<void>(QString id)> onIncomingDelete;

    // Listens on the port, or on one the system chooses for 0, unless a listener exists.
    void start(quint16 preferredPort);
    // Stops listening, cancels a pending restart and closes every connection but those whose
    // final answer is on its way. The room, the upload slots and the staged files stay.
    void stop();
    // Installs the room and its token, or clears them. A change of room closes every WebSocket
    // client with 1001.
    void update(std::optional<RoomSession> session);
    void broadcast(WireMessage message);
    void broadcastDelete(QString id);

    const QString& stagingDirectory() const { return m_stagingDirectory; }

    // The Sec-WebSocket-Accept value for a client's key.
    static QString webSocketAccept(const QString& key);
    // 8 to 96 characters, each a letter, mark or digit of any script, "-" or "_": no separator or
    // dot can reach a path built from a valid key.
    static bool isValidFileKey(const QString& key);
    // 48 lower-case hexadecimal digits from 24 secure random bytes.
    static QString makeUploadKey();

private:
    friend class ClientConnection;

    // Runs the work on the server thread, in order with every other queued call.
    void onServerThread(std::function<void()> work);
    void toOwner(std::function<void()> work);

    void startListening(quint16 preferredPort);
    void stopListening();
    void listenerFailed(const QString& description);
    void accept(qintptr descriptor);
    void serveNextWaiting();
    void updateAccepting();
    void shutDown();

    // Called by a connection as it closes: it leaves the tables, and its socket finishes closing
    // on its own (queued bytes first, then a lingering close when asked).
    void connectionClosed(quint64 id, std::unique_ptr<TcpConnection> socket, bool linger);
    template <class Table>
    void closeEach(const Table& table, quint16 code);
    void registerWebSocket(ClientConnection* connection);
    ClientConnection* findConnection(quint64 id) const;

    Authorization authorize(const QHash<QString, QString>& headers,
                            const QHash<QString, QString>& query) const;
    QByteArray healthBody() const;
    void notifyClientCount();
    void broadcastPresence();
    void handleWebSocketText(const QString& text, ClientConnection* from);
    void handleJoin(ClientConnection* from);
    void handleFileInit(const QJsonObject& frame, ClientConnection* from);
    void handleFileURL(const QJsonObject& frame, ClientConnection* from);
    void handleIncomingMessage(const QJsonObject& frame, ClientConnection* from);
    void handleDelete(const QJsonObject& frame, ClientConnection* from);
    void sendHistory(const QList<WireMessage>& messages, qint64 cursor, ClientConnection* to);
    // Encodes once and writes the same frame to every WebSocket client but the one excluded.
    void broadcastFrame(const QJsonObject& frame, const ClientConnection* excluding = nullptr);
    // The host and port that URLs handed to this client name.
    QString urlHost(const ClientConnection* connection) const;

    void grantUploadSlot(const QString& key);
    bool isUploadKeyPending(const QString& key);
    void pruneExpiredSlots();
    QString stagedPath(const QString& key) const;
    // Removes what crashes and unread uploads left behind: every partial upload, and completed ones
    // older than a slot's lifetime.
    void sweepStaging();
    void serveFile(const QString& key, ClientConnection* to);
    void deliverServedFile(quint64 connectionID, const QString& key, std::optional<ServedFile> file);

    // Constant after construction.
    const QString m_deviceID;
    const QString m_deviceName;
    const QString m_stagingDirectory;
    const LanServerTimings m_timings;
    // "/health" answers with the same bytes for the server's whole life: made once, not per request.
    const QByteArray m_healthBody;

    QThread m_thread;
    // Lives on the server thread: the target of every queued call there.
    std::unique_ptr<QObject> m_context;
    // Lives on the owner's thread: the target of the reports and of the awaited closures.
    std::unique_ptr<QObject> m_ownerContext;

    // Server thread only.
    std::unique_ptr<LanListener> m_listener;
    std::map<quint64, std::unique_ptr<ClientConnection>> m_connections;
    std::map<quint64, ClientConnection*> m_webSockets;
    std::map<quint64, std::unique_ptr<TcpConnection>> m_closingSockets;
    // Accepted beyond the cap in one burst of the listener; served as places free up.
    std::deque<qintptr> m_waitingDescriptors;
    // Closed in a call of their own still on the stack; they go in a later turn.
    std::vector<std::unique_ptr<ClientConnection>> m_retired;
    std::vector<std::unique_ptr<TcpConnection>> m_retiredSockets;
    std::map<QString, std::chrono::steady_clock::time_point> m_pendingUploadKeys;
    std::optional<RoomSession> m_session;
    std::optional<QString> m_expectedAuthToken;
    std::optional<quint16> m_currentPort;
    qint64 m_revision = 0;
    quint64 m_nextConnectionID = 0;
    std::unique_ptr<QTimer> m_restartTimer;
    bool m_acceptingPaused = false;
};
