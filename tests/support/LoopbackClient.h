#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>

namespace TestSupport {

// A plain blocking TCP client on 127.0.0.1 that sends exact bytes and reads exact bytes back, for
// servers that run on a thread of their own. Every wait is bounded.
class LoopbackClient final {
public:
    explicit LoopbackClient(quint16 port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool isConnected() const { return m_descriptor >= 0; }
    bool send(QByteArrayView bytes);
    // Caps what the kernel buffers for us, so a server sending to a reader that pauses soon finds
    // the connection full.
    void limitReceiveBuffer(int bytes);
    // Ends our sending side; the server reads end of stream and may still answer.
    void shutdownWrite();
    void close();
    // Ends the connection with a reset rather than a clean close, as a phone that vanishes can.
    void reset();

    // Everything until the server closes, or what came before the time ran out.
    QByteArray readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until the bytes seen so far contain the marker, or the time runs out.
    QByteArray readUntil(QByteArrayView marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    QByteArray readExactly(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether anything at all arrives within the time.
    bool hasDataWithin(std::chrono::milliseconds timeout);

    // Whether the server ended the stream (a clean close), and whether it reset the connection.
    bool sawEnd() const { return m_sawEnd; }
    bool sawReset() const { return m_sawReset; }

private:
    // One read into m_pending; false on end, reset or time-out.
    bool readSome(std::chrono::milliseconds timeout);

    int m_descriptor = -1;
    QByteArray m_pending;
    bool m_sawEnd = false;
    bool m_sawReset = false;
};

// Sends a request and returns every byte of the answer up to the server's close.
QByteArray exchange(quint16 port, QByteArrayView request);

} // namespace TestSupport
