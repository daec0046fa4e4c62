/*
 * Moves file bodies over a connection: an upload goes to a temporary file that is renamed into
 * place, a download is streamed out. beginUpload checks the request and opens the file, writeBody
 * drains the receive buffer into it, and finishUpload or abandonUpload ends it; m_upload is set
 * between those points. A download sends its head first, then a regular file goes through
 * sendFile, while other sources go through sendNextChunk, which the send callbacks call again
 * until the data ends.
 */
#include "lan/ClientConnection.h"
#include "lan/LanHttp.h"
#include "lan/MacLocalServer.h"
#include "platform/Crypto.h"
#include "platform/FileDescriptors.h"
#include "platform/TcpConnection.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An optional sign, then decimal digits, within signed 64 bits; none for anything else.
std::optional<qint64> parseContentLength(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    // A missing header arrives here as empty text and a lone sign becomes empty, so both count as
    // no length.
    if (text.isEmpty())
        return std::nullopt;
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // At the limit, 922337203685477580 followed by 7 passes, since (largest - 7) / 10 is that
        // same value; followed by 8 the quotient is one less and the text is refused.
        const int digit = c.unicode() - u'0';
        // Checked before the step, so no length can wrap around to a small one.
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The length is announced before any data is read, so the data that follows can fall short of it
// but must not exceed it.
QByteArray streamHead(qint64 size) {
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Length: ") +
           QByteArray::number(size) +
           QByteArrayLiteral("\r\n"
                             "Cache-Control: private, no-store\r\n"
                             "Connection: close\r\n"
                             "\r\n");
}

} // namespace

// What a streamed answer reads from: an open file or bytes in memory, and what may still go out.
struct ClientConnection::Stream {
    // -1 means the bytes come from data instead, or that the descriptor is already closed.
    int descriptor = -1;
    QByteArray data;
    qsizetype dataOffset = 0;
    qint64 remaining = 0;

    Stream() = default;
    // A copy would close the same descriptor a second time.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // Send callbacks share ownership of the stream, so when the last one is dropped without
    // sending on, as when the connection is gone, the descriptor is still released here.
    ~Stream() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
};

void ClientConnection::beginUpload(const QString& key, const QHash<QString, QString>& headers) {
    // The key becomes part of a file path below, so its form is checked before anything else uses
    // it. A malformed key and one that nobody awaits get the same answer.
    if (!MacLocalServer::isValidFileKey(key) || !m_server->isUploadKeyPending(key)) {
        respond(LanHttp::forbidden, LanHttp::textPlain, LanHttp::bytes(LanHttp::uploadNotAuthorizedBody));
        return;
    }
    // A coded body (chunked or any other) has no length we could check, and its framing would land
    // in the file.
    const std::optional<qint64> length =
        headers.contains(QStringLiteral("transfer-encoding"))
            ? std::nullopt
            : parseContentLength(headers.value(QStringLiteral("content-length")));
    // A signed length such as "-5" parses but is refused here, while "+5" counts as 5.
    if (!length || *length < 0) {
        respond(LanHttp::lengthRequired, LanHttp::textPlain,
                LanHttp::bytes(LanHttp::missingContentLengthBody));
        return;
    }
    if (*length > MacLocalServer::maximumUploadSize) {
        respond(LanHttp::payloadTooLarge, LanHttp::textPlain, LanHttp::bytes(LanHttp::fileTooLargeBody));
        return;
    }
    // A name of its own per upload: two uploads to one key never write into each other's file,
    // and the last to complete replaces the staged file whole.
    const QString temporaryPath = m_server->stagingDirectory() + u'/' + key + u'.' +
                                  QString::fromLatin1(Crypto::randomBytes(8).toHex()) +
                                  QStringLiteral(".part");
    // O_EXCL makes the open fail if the name already exists, so an existing file is not written
    // over; mode 0600 keeps the partial upload private to the owner.
    const int descriptor =
        ::open(QFile::encodeName(temporaryPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        respond(LanHttp::internalServerError, LanHttp::textPlain, LanHttp::bytes(LanHttp::couldNotStageBody));
        return;
    }
    // Sent after every check has passed and the file is open: a client that waits for this line
    // holds its body back, so a refused upload costs it no transfer.
    if (headers.value(QStringLiteral("expect")).toLower().contains(u"100-continue"))
        m_socket->send(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
    m_upload = Upload{key, *length, descriptor, temporaryPath};
    m_mode = Mode::readingBody;
    // No body bytes will follow, and writeBody returns early on a count of zero, so an empty
    // upload has to be finished here.
    if (*length == 0) {
        finishUpload();
        return;
    }
    m_bodyTimer.start();
}

void ClientConnection::writeBody() {
    if (!m_upload)
        return;
    // Bytes past the announced length stay out of the file: with 100 remaining and 130 buffered,
    // 100 are written and 30 stay in the buffer.
    const qsizetype count = qsizetype(std::min<qint64>(m_upload->remaining, bufferedBytes()));
    if (count == 0)
        return;
    if (!FileDescriptors::writeAll(m_upload->descriptor,
                                   QByteArrayView(m_buffer.constData() + m_offset, count))) {
        // A full disk: nothing is staged and the slot stays for another try.
        abandonUpload();
        respond(LanHttp::internalServerError, LanHttp::textPlain, LanHttp::bytes(LanHttp::writeFailedBody));
        return;
    }
    m_offset += count;
    m_upload->remaining -= count;
    if (m_upload->remaining > 0) {
        // Restarted after each write that leaves bytes outstanding, so the limit applies to a
        // pause and not to the whole upload.
        m_bodyTimer.start();
        return;
    }
    finishUpload();
}

void ClientConnection::finishUpload() {
    // Taken out of m_upload first, so a later abandonUpload finds nothing and can neither close
    // the descriptor again nor delete the file.
    Upload upload = std::move(*m_upload);
    m_upload.reset();
    ::close(upload.descriptor);
    m_bodyTimer.stop();
    const QByteArray finalPath = QFile::encodeName(m_server->stagedPath(upload.key));
    const QByteArray temporaryPath = QFile::encodeName(upload.temporaryPath);
    // rename(2) replaces an older staged file in one step: a reader sees the old file or the new.
    if (::rename(temporaryPath.constData(), finalPath.constData()) != 0) {
        ::unlink(temporaryPath.constData());
        respond(LanHttp::internalServerError, LanHttp::textPlain,
                LanHttp::bytes(LanHttp::finalizeFailedBody));
        return;
    }
    // Dropped once the file is in place: after a failed rename the key is still pending and the
    // upload can be tried again, while after success a new upload to it is refused.
    m_server->m_pendingUploadKeys.erase(upload.key);
    // The whole body has been read, so the answer no longer leaves request bytes behind.
    m_requestHasBody = false;
    respond(LanHttp::noContent, std::nullopt, {});
}

// Does nothing without an upload, so it may be called at any stage.
void ClientConnection::abandonUpload() {
    if (!m_upload)
        return;
    ::close(m_upload->descriptor);
    ::unlink(QFile::encodeName(m_upload->temporaryPath).constData());
    m_upload.reset();
}

void ClientConnection::awaitProvider() {
    m_mode = Mode::awaitingProvider;
    // The head is complete, and its time limit must not run on while the provider works.
    m_headTimer.stop();
}

void ClientConnection::streamFile(const QString& path, qint64 size) {
    // Opened before the final answer begins, so a file that cannot be opened still gets a proper
    // 404.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        respond(LanHttp::notFound, LanHttp::textPlain, LanHttp::bytes(LanHttp::notFoundBody));
        return;
    }
    beginFinalAnswer();
    // Callbacks capture the server and the id instead of this, because the connection may be
    // destroyed before they run; findConnection then yields nothing.
    MacLocalServer* server = m_server;
    const quint64 id = m_id;
    struct stat status {};
    // When fstat fails or the path is a pipe or other special file, the chunked path below is
    // used.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        // The kernel sends a regular file from its page cache: no chunk passes through here.
        m_socket->send(streamHead(size));
        m_socket->sendFile(FileManager::FileDescriptor(descriptor), size);
        // The outcome is ignored, as the connection closes either way.
        m_socket->sendFinal(QByteArray(), [server, id](bool) {
            if (ClientConnection* connection = server->findConnection(id))
                connection->close();
        });
        return;
    }
    auto stream = std::make_shared<Stream>();
    stream->descriptor = descriptor;
    stream->remaining = std::max<qint64>(0, size);
    m_socket->send(streamHead(size), [server, id, stream](bool sent) {
        if (ClientConnection* connection = server->findConnection(id))
            sent ? connection->sendNextChunk(stream) : connection->close();
    });
}

void ClientConnection::streamData(QByteArray bytes) {
    auto stream = std::make_shared<Stream>();
    // Read before the move below, which can leave bytes empty.
    stream->remaining = bytes.size();
    stream->data = std::move(bytes);
    beginFinalAnswer();
    MacLocalServer* server = m_server;
    const quint64 id = m_id;
    m_socket->send(streamHead(stream->remaining), [server, id, stream](bool sent) {
        if (ClientConnection* connection = server->findConnection(id))
            sent ? connection->sendNextChunk(stream) : connection->close();
    });
}

// Sends one chunk and lets its callback ask for the next, so memory use stays at about one chunk
// for a descriptor. With a chunk size of 4 and 10 bytes to send, the calls send 4, 4 and 2, and a
// fourth ends the answer.
void ClientConnection::sendNextChunk(std::shared_ptr<Stream> stream) {
    const qint64 wanted = std::min<qint64>(MacLocalServer::streamChunkSize, stream->remaining);
    QByteArray chunk;
    if (wanted > 0 && stream->descriptor >= 0) {
        chunk.resize(qsizetype(wanted));
        ssize_t n;
        do {
            n = ::read(stream->descriptor, chunk.data(), size_t(wanted));
        } while (n < 0 && errno == EINTR);
        // A read error and the end of the file both leave the chunk empty, which ends the answer
        // below.
        chunk.resize(n > 0 ? qsizetype(n) : 0);
    } else if (wanted > 0) {
        chunk = stream->data.mid(stream->dataOffset, qsizetype(wanted));
        stream->dataOffset += chunk.size();
    }

    MacLocalServer* server = m_server;
    const quint64 id = m_id;
    if (chunk.isEmpty()) {
        // The end, or a file shorter than announced: the answer ends here either way.
        if (stream->descriptor >= 0) {
            ::close(stream->descriptor);
            // Keeps the destructor from closing this number again, when it may already belong to
            // another file.
            stream->descriptor = -1;
        }
        m_socket->sendFinal(QByteArray(), [server, id](bool) {
            if (ClientConnection* connection = server->findConnection(id))
                connection->close();
        });
        return;
    }
    // Counts what was actually read, as a read may return less than wanted; the rest follows in
    // later chunks.
    stream->remaining -= chunk.size();
    m_socket->send(std::move(chunk), [server, id, stream](bool sent) {
        if (ClientConnection* connection = server->findConnection(id))
            sent ? connection->sendNextChunk(stream) : connection->close();
    });
}
