/*
 * Drives one blocking IPv4 socket on the loopback address and keeps what it receives in m_pending
 * until a read call takes it. The read methods share readSome, which waits with poll, takes in one
 * chunk and notes how the connection ended. Bytes beyond what a call asked for stay pending, so a
 * header read with readUntil can be followed by readExactly for a body that arrived in the same
 * chunk. A descriptor of -1 means there is no connection.
 */
#include "support/LoopbackClient.h"

#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

LoopbackClient::LoopbackClient(quint16 port) {
    m_descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_descriptor < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection leaves the descriptor at -1, so callers learn of it through
    // isConnected() and not by an exception.
    if (::connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

LoopbackClient::~LoopbackClient() {
    close();
}

// Setting the descriptor to -1 makes a second call harmless, such as the destructor's after
// reset().
void LoopbackClient::close() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

void LoopbackClient::reset() {
    if (m_descriptor < 0)
        return;
    // Lingering switched on with a time of zero makes close() drop unsent data and send a reset.
    const linger immediately{1, 0};
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &immediately, sizeof(immediately));
    close();
}

bool LoopbackClient::send(QByteArrayView bytes) {
    qsizetype sent = 0;
    while (m_descriptor >= 0 && sent < bytes.size()) {
        // The kernel may take only part: if 4 of 10 bytes go, the next round starts at offset 4
        // with 6 left. Without MSG_NOSIGNAL, writing to a connection the peer has closed would
        // raise SIGPIPE and end the test process.
        const ssize_t n =
            ::send(m_descriptor, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += n;
    }
    return sent == bytes.size();
}

void LoopbackClient::limitReceiveBuffer(int bytes) {
    if (m_descriptor >= 0)
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

void LoopbackClient::shutdownWrite() {
    if (m_descriptor >= 0)
        ::shutdown(m_descriptor, SHUT_WR);
}

// False alone doesn't tell a time-out from an end; the read loops look at m_sawEnd and m_sawReset
// for that.
bool LoopbackClient::readSome(std::chrono::milliseconds timeout) {
    if (m_descriptor < 0 || m_sawEnd || m_sawReset)
        return false;
    pollfd poller{m_descriptor, POLLIN, 0};
    if (::poll(&poller, 1, int(timeout.count())) <= 0)
        return false;
    char chunk[65536];
    const ssize_t n = ::recv(m_descriptor, chunk, sizeof(chunk), 0);
    if (n > 0) {
        m_pending.append(chunk, n);
        return true;
    }
    if (n == 0)
        m_sawEnd = true;
    else if (errno == ECONNRESET)
        m_sawReset = true;
    return false;
}

QByteArray LoopbackClient::readToEnd(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!m_sawEnd && !m_sawReset && !deadline.hasExpired())
        readSome(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    return std::exchange(m_pending, QByteArray());
}

QByteArray LoopbackClient::readUntil(QByteArrayView marker, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!m_pending.contains(marker) && !deadline.hasExpired()) {
        // A time-out or an interrupted wait sets neither flag, so the loop goes on until the
        // deadline. The wait is at least 1 ms.
        if (!readSome(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()))) &&
            (m_sawEnd || m_sawReset))
            break;
    }
    const qsizetype end = m_pending.indexOf(marker);
    // The marker is taken along: with "AB\r\n\r\nCD" and a marker of "\r\n\r\n", end is 2 and
    // count 6, leaving "CD" pending. If the marker never came, everything pending is returned.
    const qsizetype count = end < 0 ? m_pending.size() : end + marker.size();
    QByteArray taken = m_pending.left(count);
    m_pending.remove(0, count);
    return taken;
}

QByteArray LoopbackClient::readExactly(qsizetype count, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (m_pending.size() < count && !deadline.hasExpired()) {
        if (!readSome(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()))) &&
            (m_sawEnd || m_sawReset))
            break;
    }
    // The result is shorter than count when the connection ended or the time ran out first.
    QByteArray taken = m_pending.left(count);
    m_pending.remove(0, taken.size());
    return taken;
}

bool LoopbackClient::hasDataWithin(std::chrono::milliseconds timeout) {
    // Nothing is taken out of m_pending here, so a later read still returns these bytes.
    if (!m_pending.isEmpty())
        return true;
    return readSome(timeout);
}

QByteArray exchange(quint16 port, QByteArrayView request) {
    LoopbackClient client(port);
    client.send(request);
    return client.readToEnd();
}

} // namespace TestSupport
