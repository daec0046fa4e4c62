#pragma once

#include "lan/WebSocketMessageAssembler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class MacLocalServer;
class TcpConnection;
struct HttpRequestHead;

// One accepted TCP connection of the LAN server, used by MacLocalServer alone and only on its
// thread. The server owns it, so `server` is valid for its whole life; its socket is handed back to
// the server when it closes, to finish sending and close on its own.
class ClientConnection final {
public:
    // What incoming bytes currently mean.
    enum class Mode {
        // Waiting for a request head.
        readingHeaders,
        // An accepted upload body is being written to its temporary file.
        readingBody,
        // A download waits for the owner's file provider: nothing more is parsed, so the
        // connection can never get two answers; later bytes are discarded.
        awaitingProvider,
        // Upgraded: bytes are WebSocket frames.
        webSocket,
        // A final answer is on its way or the connection is closed: nothing more is read.
        closed,
    };

    ClientConnection(MacLocalServer* server, quint64 id, std::unique_ptr<TcpConnection> socket);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    void start();

    quint64 id() const { return m_id; }
    Mode mode() const { return m_mode; }
    const std::optional<QString>& hostHeader() const { return m_hostHeader; }

    // Writes one complete response, then closes the connection once it is sent.
    void respond(QLatin1StringView status, std::optional<QLatin1StringView> contentType, QByteArray body);
    // Closes at once (an unfinished upload's temporary file goes); safe to call more than once.
    void close();
    // Sends a close frame with the code when this is a WebSocket, then closes.
    void close(quint16 code);

    // Writes one unmasked frame with FIN set; nothing unless this is a WebSocket.
    void sendFrame(quint8 opcode, QByteArrayView payload);
    // Writes a frame already encoded once for every client of a broadcast.
    void sendEncodedFrame(const QByteArray& frame);
    void sendText(const QString& text);
    void sendJSON(const QJsonObject& frame);

    // From a join until its history is out, frames for this client wait, in order, behind it.
    void holdFramesForHistory();
    void sendHistoryFrame(const QByteArray& json);
    void releaseHeldFrames();

    // The address and port of the server's end that this client reached.
    QHostAddress localAddress() const;
    quint16 localPort() const;

    // A download waits for the owner's provider.
    void awaitProvider();
    // A streamed "200 OK" of at most `size` bytes of the file, sent by the kernel from a regular file
    // and in chunks with one in flight from anything else; a file
    // shorter than announced ends the answer early.
    void streamFile(const QString& path, qint64 size);
    // The same for bytes in memory.
    void streamData(QByteArray bytes);

private:
    void receive(QByteArray data, bool endOfStream);
    void processBuffer();
    void handleRequest(QByteArrayView block);
    void route(const HttpRequestHead& head);
    void upgrade(const HttpRequestHead& head);
    bool parseWebSocketFrame();
    void beginUpload(const QString& key, const QHash<QString, QString>& headers);
    // Writes buffered body bytes to the temporary file; finishes once the body is complete.
    void writeBody();
    void finishUpload();
    // Closes and deletes the temporary file of an upload that did not complete.
    void abandonUpload();
    // Marks a final answer as under way: nothing more is read, and closing lingers when request
    // bytes may still come.
    void beginFinalAnswer();
    struct Stream;
    void sendNextChunk(std::shared_ptr<Stream> stream);
    void compactBuffer();
    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }

    MacLocalServer* const m_server;
    const quint64 m_id;
    std::unique_ptr<TcpConnection> m_socket;
    Mode m_mode = Mode::readingHeaders;
    // Received bytes; those before m_offset are consumed.
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    // Where the search for the end of the head resumes.
    qsizetype m_headScanFrom = 0;
    std::optional<QString> m_hostHeader;
    WebSocketMessageAssembler m_assembler;
    QTimer m_headTimer;
    // A head was read and parsed: without one, anything may still follow.
    bool m_headRead = false;
    // The request announced a body that the answer leaves unread.
    bool m_requestHasBody = false;
    // Whether closing discards input for a while before the descriptor goes.
    bool m_lingerOnClose = false;
    bool m_closed = false;

    // The upload of a readingBody connection.
    struct Upload {
        QString key;
        qint64 remaining = 0;
        int descriptor = -1;
        QString temporaryPath;
    };
    std::optional<Upload> m_upload;
    // A body that moves no byte for the stall time ends the connection.
    QTimer m_bodyTimer;

    int m_joinsInProgress = 0;
    QList<QByteArray> m_heldFrames;
};
