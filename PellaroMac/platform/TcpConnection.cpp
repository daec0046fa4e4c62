#include "platform/TcpConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isTemporary(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

TcpConnection::TcpConnection(qintptr descriptor, Timings timings)
    : m_descriptor(int(descriptor)), m_timings(timings), m_context(std::make_unique<QObject>()) {
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);

    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { readAvailable(); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { flush(); });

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
    enqueue(std::move(bytes), false, std::move(completion));
}

void TcpConnection::sendFinal(QByteArray bytes, std::function<void(bool)> completion) {
    enqueue(std::move(bytes), true, std::move(completion));
}

void TcpConnection::enqueue(QByteArray bytes, bool final, std::function<void(bool)> completion) {
    if (m_descriptor < 0 || m_sendFailed || m_finalQueued || m_closing) {
        complete(std::move(completion), false);
        return;
    }
    m_finalQueued = final;
    m_queuedBytes += bytes.size();
    m_queue.push_back(PendingSend{std::move(bytes), 0, final, std::move(completion)});
    // A send already waiting for room goes on when the kernel takes more.
    if (m_queue.size() == 1)
        flush();
}

void TcpConnection::flush() {
    bool moved = false;
    while (!m_queue.empty() && m_descriptor >= 0) {
        PendingSend& head = m_queue.front();
        const qsizetype left = head.bytes.size() - head.written;
        if (left > 0) {
            const ssize_t n =
                ::send(m_descriptor, head.bytes.constData() + head.written, size_t(left), MSG_NOSIGNAL);
            if (n < 0) {
                if (isTemporary(errno))
                    break;
                failSends();
                if (m_closing)
                    closeDescriptor();
                return;
            }
            head.written += n;
            m_queuedBytes -= n;
            moved = moved || n > 0;
            if (head.written < head.bytes.size())
                continue;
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
        m_writeNotifier->setEnabled(false);
        m_stallTimer.stop();
        if (m_closing)
            finishClosing();
        return;
    }
    m_writeNotifier->setEnabled(true);
    if (moved || !m_stallTimer.isActive())
        m_stallTimer.start();
}

void TcpConnection::readAvailable() {
    if (m_descriptor < 0)
        return;
    m_readBuffer.resize(maximumReadSize);
    const ssize_t n = ::recv(m_descriptor, m_readBuffer.data(), size_t(maximumReadSize), 0);
    if (n < 0 && isTemporary(errno))
        return;
    if (n > 0) {
        if (m_lingering) {
            m_lingerIdleTimer.start();
            return;
        }
        QByteArray data(m_readBuffer.constData(), qsizetype(n));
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
    m_writeNotifier->setEnabled(false);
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
    m_writeNotifier->setEnabled(false);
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
