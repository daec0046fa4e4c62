#pragma once

#include "platform/FileManager.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

// One accepted TCP connection on a non-blocking descriptor, served by the event loop of the thread
// that creates it. Unlike QTcpSocket it treats the peer's end of stream as a half-close (the
// connection can still answer), can shut only its own sending side, and closes gracefully: bytes
// already queued go out before the descriptor is closed.
//
// Callbacks never run inside the call that causes them: send completions and the closed report
// arrive in a later turn of the event loop, and a destroyed connection delivers nothing more.
class TcpConnection final {
public:
    // Largest read handed to onReceive.
    static constexpr qsizetype maximumReadSize = 262'144;

    struct Timings {
        // Queued bytes that move no byte for this long mean the peer stopped reading.
        std::chrono::milliseconds sendStall = std::chrono::seconds(60);
        // After a lingering close, input is discarded for at most lingerLimit in all, and until
        // lingerIdle passes without any.
        std::chrono::milliseconds lingerLimit = std::chrono::seconds(30);
        std::chrono::milliseconds lingerIdle = std::chrono::seconds(5);
    };

    // Takes ownership of a connected stream socket.
    TcpConnection(qintptr descriptor, Timings timings);
    // Closes the descriptor at once; queued bytes that the kernel has not taken are dropped.
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Each read of 1 to maximumReadSize bytes, then once an empty read with endOfStream true when
    // the peer ended its stream or the connection failed. Not called after close().
    std::function<void(QByteArray data, bool endOfStream)> onReceive;
    // Queued bytes stalled for Timings::sendStall: the connection has been closed at once.
    std::function<void()> onSendStalled;
    // The descriptor was closed (after close(), a stall, or a failure while closing).
    std::function<void()> onClosed;

    // Queues bytes behind earlier sends. The completion tells whether every byte reached the
    // kernel; after a failure every later send fails too.
    void send(QByteArray bytes, std::function<void(bool sent)> completion = {});
    // Queues at most `count` bytes of the regular file from its current position, which the kernel
    // sends straight from the page cache (no copy through this process). A file that ends sooner
    // completes early, as sent: what follows it goes out next.
    void sendFile(FileManager::FileDescriptor file, qint64 count,
                  std::function<void(bool sent)> completion = {});
    // The last send: once its bytes are out, the sending side is shut (the peer reads end of
    // stream) while input can still be read.
    void sendFinal(QByteArray bytes, std::function<void(bool sent)> completion = {});

    // Ends the connection gracefully: queued bytes go out first, then the sending side is shut.
    // With lingering, input is then read and discarded until the peer ends its stream (or the
    // linger limits pass), so unread request bytes cannot make the kernel reset a connection whose
    // answer the peer has not read yet. Safe to call more than once.
    void close(bool linger);

    bool hasEnded() const { return m_receivedEnd; }
    qsizetype queuedBytes() const { return m_queuedBytes; }
    bool isClosed() const { return m_descriptor < 0; }

    // The address and port of this end, as the peer reached it.
    QHostAddress localAddress() const;
    quint16 localPort() const;

private:
    struct PendingSend {
        QByteArray bytes;
        qsizetype written = 0;
        bool final = false;
        std::function<void(bool)> completion;
        // A file send: its bytes still due, sent from the file instead of `bytes`.
        FileManager::FileDescriptor file;
        qint64 fileLeft = 0;
    };

    void enqueue(PendingSend send);
    // Moves what the kernel takes of the send at the head, from files at most `fileBudget` bytes;
    // false once it takes no more for now.
    bool transmit(PendingSend& head, bool& moved, qint64& fileBudget);
    void flush();
    // Whether the write notifier watches for room in the socket's buffer.
    void setWaitingForRoom(bool waiting);
    void readAvailable();
    void failSends();
    void finishClosing();
    void closeDescriptor();
    void complete(std::function<void(bool)> completion, bool sent);

    int m_descriptor = -1;
    Timings m_timings;
    // Context of every posted callback: destroying it drops what is still pending.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_stallTimer;
    QTimer m_lingerIdleTimer;
    QTimer m_lingerLimitTimer;
    std::deque<PendingSend> m_queue;
    qsizetype m_queuedBytes = 0;
    bool m_receivedEnd = false;
    bool m_sendFailed = false;
    bool m_finalQueued = false;
    bool m_sendingShut = false;
    bool m_closing = false;
    bool m_lingerRequested = false;
    bool m_lingering = false;
};
