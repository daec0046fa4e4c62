#include "platform/TcpConnection.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isTemporary(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Most bytes one turn of the event loop sends from files: a peer that reads as fast as the kernel
// sends could otherwise keep the thread in one download while its other connections wait.
constexpr qint64 fileBytesPerTurn = qint64(1) << 20;

} // namespace

TcpConnection::TcpConnection(qintptr descriptor, Timings timings)
    : m_descriptor(int(descriptor)), m_timings(timings), m_context(std::make_unique<QObject>()) {
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);

    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { readAvailable(); });

    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(m_timings.sendStall);
    QObject::connect(&m_stallTimer, &QTimer::timeout, m_context.get(), [this] {
        failSends();
        closeDescriptor();
        if (onSendStalled)
            onSendStalled();
    });
    m_lingerIdleTimer.setSingleShot(true);
    m_lingerIdleTimer.setInterval(m_timings.lingerIdle);
    QObject::connect(&m_lingerIdleTimer, &QTimer::timeout, m_context.get(), [this] { closeDescriptor(); });
    m_lingerLimitTimer.setSingleShot(true);
    m_lingerLimitTimer.setInterval(m_timings.lingerLimit);
    QObject::connect(&m_lingerLimitTimer, &QTimer::timeout, m_context.get(), [this] { closeDescriptor(); });
}

TcpConnection::~TcpConnection() {
    // Notifiers must go before the descriptor they watch.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void TcpConnection::send(QByteArray bytes, std::function<void(bool)> completion) {
    PendingSend pending;
    pending.bytes = std::move(bytes);
    pending.completion = std::move(completion);
    enqueue(std::move(pending));
}

void TcpConnection::sendFile(FileManager::FileDescriptor file, qint64 count,
                             std::function<void(bool)> completion) {
    PendingSend pending;
    pending.file = std::move(file);
    pending.fileLeft = std::max<qint64>(0, count);
    pending.completion = std::move(completion);
    enqueue(std::move(pending));
}

void TcpConnection::sendFinal(QByteArray bytes, std::function<void(bool)> completion) {
    PendingSend pending;
    pending.bytes = std::move(bytes);
    pending.final = true;
    pending.completion = std::move(completion);
    enqueue(std::move(pending));
}

void TcpConnection::enqueue(PendingSend send) {
    if (m_descriptor < 0 || m_sendFailed || m_finalQueued || m_closing) {
        complete(std::move(send.completion), false);
        return;
    }
    m_finalQueued = send.final;
    m_queuedBytes += send.bytes.size() + send.fileLeft;
    m_queue.push_back(std::move(send));
    // A send already waiting for room goes on when the kernel takes more.
    if (m_queue.size() == 1)
        flush();
}

bool TcpConnection::transmit(PendingSend& head, bool& moved, qint64& fileBudget) {
    for (;;) {
        const bool fromFile = head.file.isOpen();
        const qint64 left = fromFile ? head.fileLeft : head.bytes.size() - head.written;
        if (left == 0)
            return true;
        if (fromFile && fileBudget == 0) {
            // The rest in a later turn: the descriptor is still writable, so the notifier fires.
            return false;
        }
        const ssize_t n =
            fromFile
                ? ::sendfile(m_descriptor, head.file.get(), nullptr, size_t(std::min(left, fileBudget)))
                : ::send(m_descriptor, head.bytes.constData() + head.written, size_t(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (isTemporary(errno))
                return false;
            // A failed file read fails the send like a failed write: the peer cannot get its bytes.
            failSends();
            if (m_closing)
                closeDescriptor();
            return false;
        }
        if (fromFile && n == 0) {
            // The file ended before the count: nothing more will come from it.
            m_queuedBytes -= head.fileLeft;
            head.fileLeft = 0;
            return true;
        }
        if (fromFile) {
            head.fileLeft -= n;
            fileBudget -= n;
        } else
            head.written += n;
        m_queuedBytes -= n;
        moved = true;
    }
}

void TcpConnection::flush() {
    bool moved = false;
    qint64 fileBudget = fileBytesPerTurn;
    while (!m_queue.empty() && m_descriptor >= 0) {
        PendingSend& head = m_queue.front();
        if (!transmit(head, moved, fileBudget)) {
            if (m_sendFailed)
                return;
            break;
        }
        PendingSend done = std::move(head);
        m_queue.pop_front();
        if (done.final) {
            ::shutdown(m_descriptor, SHUT_WR);
            m_sendingShut = true;
        }
        complete(std::move(done.completion), true);
    }

    if (m_queue.empty()) {
        setWaitingForRoom(false);
        m_stallTimer.stop();
        if (m_closing)
            finishClosing();
        return;
    }
    setWaitingForRoom(true);
    if (moved || !m_stallTimer.isActive())
        m_stallTimer.start();
}

void TcpConnection::setWaitingForRoom(bool waiting) {
    // Made on first need: most answers fit in the socket's buffer at once, and every notifier
    // that is made or switched costs the event loop a wake-up.
    if (!m_writeNotifier) {
        if (!waiting || m_descriptor < 0)
            return;
        m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                         [this] { flush(); });
    }
    if (m_writeNotifier->isEnabled() != waiting)
        m_writeNotifier->setEnabled(waiting);
}

void TcpConnection::readAvailable() {
    if (m_descriptor < 0)
        return;
    // One buffer for every connection of the thread: a connection that reads once and closes, as
    // most do, then costs no large allocation of its own.
    thread_local QByteArray readBuffer(maximumReadSize, Qt::Uninitialized);
    const ssize_t n = ::recv(m_descriptor, readBuffer.data(), size_t(maximumReadSize), 0);
    if (n < 0 && isTemporary(errno))
        return;
    if (n > 0) {
        if (m_lingering) {
            m_lingerIdleTimer.start();
            return;
        }
        QByteArray data(readBuffer.constData(), qsizetype(n));
        if (onReceive)
            onReceive(std::move(data), false);
        return;
    }

    // End of stream, or a failed connection, which can deliver nothing more either.
    m_readNotifier->setEnabled(false);
    m_receivedEnd = true;
    if (m_lingering) {
        closeDescriptor();
        return;
    }
    if (n < 0) {
        failSends();
        // Closing waited for those sends alone: nothing can go out or come in any more, and no
        // notifier or timer is left to end it later.
        if (m_closing) {
            closeDescriptor();
            return;
        }
    }
    if (onReceive && !m_closing)
        onReceive(QByteArray(), true);
}

void TcpConnection::close(bool linger) {
    if (m_closing || m_descriptor < 0)
        return;
    m_closing = true;
    m_lingerRequested = linger;
    onReceive = nullptr;
    if (m_queue.empty())
        finishClosing();
}

void TcpConnection::finishClosing() {
    if (m_descriptor < 0 || m_lingering)
        return;
    if (!m_lingerRequested || m_receivedEnd || m_sendFailed) {
        closeDescriptor();
        return;
    }
    if (!m_sendingShut) {
        ::shutdown(m_descriptor, SHUT_WR);
        m_sendingShut = true;
    }
    m_lingering = true;
    m_readNotifier->setEnabled(true);
    m_lingerIdleTimer.start();
    m_lingerLimitTimer.start();
}

void TcpConnection::failSends() {
    m_sendFailed = true;
    setWaitingForRoom(false);
    m_stallTimer.stop();
    while (!m_queue.empty()) {
        PendingSend dropped = std::move(m_queue.front());
        m_queue.pop_front();
        complete(std::move(dropped.completion), false);
    }
    m_queuedBytes = 0;
}

void TcpConnection::closeDescriptor() {
    if (m_descriptor < 0)
        return;
    m_readNotifier->setEnabled(false);
    setWaitingForRoom(false);
    m_stallTimer.stop();
    m_lingerIdleTimer.stop();
    m_lingerLimitTimer.stop();
    ::close(m_descriptor);
    m_descriptor = -1;
    onReceive = nullptr;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            if (onClosed)
                onClosed();
        },
        Qt::QueuedConnection);
}

void TcpConnection::complete(std::function<void(bool)> completion, bool sent) {
    if (!completion)
        return;
    QMetaObject::invokeMethod(
        m_context.get(), [completion = std::move(completion), sent] { completion(sent); },
        Qt::QueuedConnection);
}

QHostAddress TcpConnection::localAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
}

quint16 TcpConnection::localPort() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    return 0;
}
