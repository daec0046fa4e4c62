/*
 * Carries one fixed command from a later launch to the running instance over a local socket. The
 * sender uses plain blocking system calls, as it may have no event loop. The receiver goes from
 * listen through accept to read, which gathers the bytes in a property of the socket until they
 * equal the command or can no longer become it.
 */
#include "shell/ReopenChannel.h"

#include "platform/FileDescriptors.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A client that has not said its command by then is dropped, so an idle peer holds nothing open.
constexpr int clientTimeoutMilliseconds = 5000;
// A later launch may find the first instance between taking the lock and listening.
constexpr int connectAttempts = 30;
// With 30 attempts there are 29 pauses, so a launch waits about 2.9 seconds before giving up.
constexpr auto connectRetryDelay = std::chrono::milliseconds(100);

// The kernel supplies these credentials, not the peer's data. If they cannot be had, the peer
// counts as another user.
bool peerIsThisUser(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

QString ReopenChannel::defaultSocketPath() {
    return Paths::privateTemporary() + QLatin1Char('/') + socketFileName;
}

bool ReopenChannel::tellRunningInstance(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Using >= keeps one byte free for the closing zero, which the zeroed address already holds.
    // With Linux's 108 byte sun_path, 107 bytes fit and 108 are refused.
    if (encoded.isEmpty() || static_cast<size_t>(encoded.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));

    for (int attempt = 0; attempt < connectAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(connectRetryDelay);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(descriptor);
            // No socket file yet, or a file nobody listens on: both can pass while the first
            // instance starts. Other errors end the attempt at once.
            if (error == ENOENT || error == ECONNREFUSED)
                continue;
            return false;
        }
        const bool sent = FileDescriptors::writeAll(descriptor, reopenCommand, FileDescriptors::Kind::socket);
        ::close(descriptor);
        return sent;
    }
    return false;
}

ReopenChannel::ReopenChannel(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    // Must be set before listen, which creates the socket file with these permissions.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ReopenChannel::accept);
}

ReopenChannel::~ReopenChannel() = default;

bool ReopenChannel::listen(const QString& path) {
    if (!Paths::ensurePrivateFolder(QFileInfo(path).path()))
        return false;
    // Only the lock holder listens, so a socket file already there is a former instance's.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void ReopenChannel::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (guarded)
                read(guarded);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(clientTimeoutMilliseconds, socket, [guarded] {
            if (guarded)
                guarded->abort();
        });
        // Bytes that arrived before readyRead was connected would not be announced again, so the
        // first read is made directly.
        read(socket);
    }
}

void ReopenChannel::read(QLocalSocket* socket) {
    QByteArray received = socket->property("received").toByteArray();
    // Asks for at most one byte more than the command's seven: eight at first, five after "reo".
    // The extra byte exposes a longer message.
    received += socket->read(reopenCommand.size() + 1 - received.size());
    socket->setProperty("received", received);
    // A true beginning such as "reo" waits for more; "rex" is dropped at once.
    if (received.size() < reopenCommand.size() && reopenCommand.startsWith(received))
        return;
    const bool isReopen = received == reopenCommand && socket->bytesAvailable() == 0;
    socket->abort();
    // Deleted later, since this may be running inside the socket's own readyRead signal.
    socket->deleteLater();
    if (isReopen && onReopen)
        onReopen();
}
