/*
 * Carries file clips through the relay in both directions. Sending asks the connection for an
 * upload slot, seals the bytes, uploads them and then sends a message holding the sealed metadata
 * and the file's key; receiving asks for a URL by that key, downloads, decrypts and builds a clip.
 * Both use finish() to turn a network reply into one outcome. Since stop, reconnect or destruction
 * can happen during any wait, session and connection are held locally and the coordinator is
 * checked again after waits before its members are used.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "platform/CancelledError.h"
#include "platform/Crypto.h"
#include "platform/Log.h"
#include "platform/NetworkError.h"
#include "platform/UuidText.h"
#include "relay/ReplyWaiter.h"
#include "relay/RoomConnection.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "sync/RelayFileGrant.h"
#include "sync/RelayFileRefusedError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr char kContext[] = "ClipboardSyncCoordinator";

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

QString translated(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

QNetworkRequest ClipboardSyncCoordinator::fileRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    // The hosts are the relay's choice: nothing of ours, cookies included, goes to them, and
    // nothing they set is kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt takes this as an int of milliseconds. It limits the time without progress, not the whole
    // transfer, so a large file on a slow link can still get through.
    request.setTransferTimeout(static_cast<int>(m_settings.fileTransferTimeout.count()));
    return request;
}

QNetworkReply* ClipboardSyncCoordinator::startUpload(const UploadDescriptor& slot, const QByteArray& body) {
    QNetworkRequest request = fileRequest(slot.url);
    // The slot's headers and none of our own; a custom verb, so Qt adds no content type either.
    if (slot.headers) {
        for (auto header = slot.headers->cbegin(); header != slot.headers->cend(); ++header)
            request.setRawHeader(header.key().toLatin1(), header.value().toUtf8());
    }
    return m_network->sendCustomRequest(request, slot.method.toLatin1(), body);
}

// Waits for the reply and reports how it ended, HTTP error answers included, without throwing for
// them. It throws only when the reply was destroyed during the wait. A bodyLimit of zero means the
// body is not wanted, as for uploads.
QCoro::Task<ClipboardSyncCoordinator::HttpOutcome> ClipboardSyncCoordinator::finish(QNetworkReply* reply,
                                                                                    qint64 bodyLimit) {
    const QPointer<QNetworkReply> guard(reply);
    // Shared with the slots below, which stay connected to the reply and would otherwise refer to
    // a local of this coroutine.
    const auto outcome = std::make_shared<HttpOutcome>();
    const auto cutOff = [reply, outcome] {
        if (outcome->overLimit)
            return;
        // Set before abort(), which can emit the reply's signals at once and lead back into these
        // slots.
        outcome->overLimit = true;
        reply->abort();
    };
    // What arrives is kept only up to the limit; beyond it the transfer ends at once, so a broken or
    // hostile host can never make us hold more than the file we expect.
    const auto take = [reply, outcome, bodyLimit, cutOff] {
        // The bytes are still read, so they do not pile up in the reply.
        if (bodyLimit <= 0) {
            reply->readAll();
            return;
        }
        // Asks for one byte more than fits, which is enough to notice an excess. With a limit of
        // 100 and 90 bytes held it reads at most 11; reaching 101 ends the transfer.
        outcome->body += reply->read(bodyLimit + 1 - outcome->body.size());
        if (outcome->body.size() > bodyLimit)
            cutOff();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, bodyLimit, cutOff] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the limit ends the transfer before its body is collected. An
        // answer without a length is caught by the count in take.
        if (bodyLimit > 0 && length.isValid() && length.toLongLong() > bodyLimit)
            cutOff();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    ReplyWaiter<std::monostate> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete({}); });
    // A reply that finished before the slot was connected will not signal again, and the wait
    // below would never end.
    if (reply->isFinished())
        finished.complete({});
    co_await finished;
    if (!guard)
        throw CancelledError();
    // Collects what came after the last readyRead. This can still exceed the limit, so it has to
    // precede the classification below.
    if (!outcome->overLimit)
        take();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 carries both a status and a content error and counts as an answer; a connection closed
    // by the host after a 200 counts as a transport failure. With neither a transport failure nor
    // an excess, the status is set, and callers rely on that when they dereference it.
    outcome->error = static_cast<int>(reply->error());
    if (status.isValid())
        outcome->status = status.toInt();
    // Qt reports 4xx and 5xx answers as errors too (from ContentAccessDenied on); those are answers.
    // Errors below that are the network's own: the link failed, whatever status came before.
    outcome->transportFailure =
        !outcome->overLimit && (!status.isValid() || (outcome->error != QNetworkReply::NoError &&
                                                      outcome->error < QNetworkReply::ContentAccessDenied));
    // Deferred, because this code may be running inside the reply's own finished signal.
    reply->deleteLater();
    co_return std::move(*outcome);
}

// Returns the revision that sendMessage() yields for the clip, if any. The clip must have its data
// set. The message goes out only after the upload succeeded, so it never names a file that was not
// stored.
QCoro::Task<std::optional<qint64>> ClipboardSyncCoordinator::sendFileClip(ClipboardClip clip,
                                                                          QPointer<RoomConnection> connection,
                                                                          RoomSession session, quint64 run,
                                                                          qint64 generation) {
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // Run after a wait and before members are used: it throws if the coordinator is gone or this
    // flush run was cancelled.
    const auto requireCurrent = [&] {
        if (!self || !*alive || isFlushCancelled(run, generation))
            throw CancelledError();
    };
    if (!connection)
        throw RoomConnectionError::disconnected();
    const FileInitResponse grant = co_await connection->requestUpload();
    requireCurrent();
    RelayFileGrant::checkUploadSlot(grant.upload, m_settings.relayURL);
    const qint64 size = clip.data->size();
    // Compared before encrypting, so a file over the relay's limit costs neither the sealing nor
    // the upload.
    if (grant.maxBytes < size)
        throw RoomConnectionError::fileTooLarge(grant.maxBytes);

    const RoomCrypto::SealedBytes body = RoomCrypto::encrypt(*clip.data, std::nullopt, session.key);
    QNetworkReply* reply = startUpload(grant.upload, body.sealed);
    m_flushReply = reply;
    const HttpOutcome outcome = co_await finish(reply, 0);
    // Must come before the reset below: the coordinator may be gone, and in a cancelled run
    // m_flushReply may already belong to a later one.
    requireCurrent();
    m_flushReply = nullptr;
    if (outcome.transportFailure)
        throw NetworkError::transfer(outcome.error);
    if (!isSuccess(*outcome.status)) {
        // A refusal gets its own error type with the status, so that the caller can tell it from
        // other server errors.
        if (RelayFileRefusedError::isRefusal(*outcome.status))
            throw RelayFileRefusedError(translated(uploadFailedText), *outcome.status);
        throw RoomConnectionError::server(translated(uploadFailedText));
    }

    const bool image = clip.kind == ClipboardClipKind::image;
    // The nonce the bytes were sealed with travels in here; the receiver cannot decrypt the file
    // without it.
    const FileMetadata metadata{
        clip.fileName.value_or(QString::fromLatin1(image ? defaultImageName : defaultFileName)),
        size,
        clip.mimeType.value_or(QString::fromLatin1(image ? defaultImageMime : defaultFileMime)),
        body.iv,
        m_deviceID,
        m_deviceName};
    const EncryptedPayload sealed = RoomCrypto::sealPayload(WireJson::encode(metadata), session.key);
    if (!connection)
        throw RoomConnectionError::disconnected();
    co_return co_await connection->sendMessage(uuidText(clip.id), QString(WireMessageKind::file), sealed,
                                               grant.key);
}

QCoro::Task<> ClipboardSyncCoordinator::untilJoined() {
    ReplyWaiter<std::monostate> joined;
    // The list keeps a copy that shares its state with the local waiter, so completing the copy
    // resumes this coroutine.
    m_awaitingJoin.append(joined);
    co_await joined;
}

void ClipboardSyncCoordinator::releaseJoinWaiters(bool joined) {
    // The list is emptied before anyone is resumed. A coroutine that waits again at once lands in
    // the new list, not in the one being walked.
    for (ReplyWaiter<std::monostate>& waiter : std::exchange(m_awaitingJoin, {})) {
        if (joined)
            waiter.complete({});
        else
            waiter.fail(RoomConnectionError::disconnected());
    }
}

// Delivers the downloaded clip and then releases the message's revision. A dropped file releases
// it too, as nothing more will come of it; a retry leaves it held.
QCoro::Task<> ClipboardSyncCoordinator::runDownload(WireMessage message, FileMetadata metadata,
                                                    QString fileKey, qint64 generation) {
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    const DownloadResult result = co_await downloadClipFile(message, metadata, fileKey, generation);
    // A connect since then emptied the held revisions and the relay brings the message again.
    if (!self || !*alive || !isCurrent(generation) || result.retry)
        co_return;
    // The clip may have been deleted remotely while its file was on the way.
    if (result.clip && !m_remoteDeletedIDs.contains(result.clip->id))
        call(onRemoteClip, *result.clip);
    // Checked again because the callback just run may have destroyed or reconnected the
    // coordinator.
    if (self && *alive && isCurrent(generation))
        unblockRevision(message.revision);
}

// Ends in one of three ways: a clip, dropped when this file is given up for good, or retry when
// the attempt failed for a reason that may pass. runDownload() releases the revision for the first
// two only.
QCoro::Task<ClipboardSyncCoordinator::DownloadResult>
ClipboardSyncCoordinator::downloadClipFile(WireMessage message, FileMetadata metadata, QString fileKey,
                                           qint64 generation) {
    const DownloadResult retry{true, std::nullopt};
    const DownloadResult dropped{false, std::nullopt};
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    const auto gone = [&] { return !self || !*alive; };
    const auto discard = [](const QString& reason) {
        qCCritical(logCloudSync).noquote() << QString::fromLatin1(invalidPayloadLog).arg(reason);
    };
    if (!m_session || !m_connection)
        co_return retry;
    // A copy, since stop() can reset m_session while this coroutine waits.
    const RoomSession session = *m_session;
    // Not even asked for: a size no clip can have would only let the host fill our memory.
    if (metadata.size < 0 || metadata.size > ClipboardClip::maximumDataByteCount) {
        discard(RoomConnectionError::invalidResponse().localizedDescription());
        co_return dropped;
    }

    const QPointer<RoomConnection> connection(m_connection.get());
    // A file of the join's history arrives before the room counts as joined, and the relay
    // connection takes no request until then: asked at once, every such join would fail anew.
    if (!m_signalingConnected) {
        try {
            co_await untilJoined();
        } catch (...) {
            co_return retry;
        }
        // Being resumed by a join is not enough: the connection this download began with must
        // still be the one in use.
        if (gone() || !isCurrent(generation) || !connection)
            co_return retry;
    }
    std::optional<FileURLResponse> grant;
    std::exception_ptr failure;
    try {
        grant = co_await connection->requestDownloadURL(fileKey);
        if (!gone())
            RelayFileGrant::checkURL(grant->url, m_settings.relayURL);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the failure is handled, because handleSyncFailure() is a member call.
    if (gone())
        co_return retry;
    if (failure) {
        handleSyncFailure(failure, generation);
        co_return retry;
    }

    QNetworkReply* reply = m_network->get(fileRequest(grant->url));
    HttpOutcome outcome;
    try {
        // Sealed bytes are the plaintext plus the tag. Even for an empty file the limit is
        // therefore above zero, and finish() keeps the body instead of discarding it.
        outcome = co_await finish(reply, metadata.size + Crypto::aesGcmTagLength);
    } catch (const CancelledError&) {
        co_return retry;
    }
    if (gone())
        co_return retry;
    if (outcome.overLimit) {
        discard(RoomConnectionError::invalidResponse().localizedDescription());
        co_return dropped;
    }
    if (outcome.transportFailure) {
        handleSyncFailure(std::make_exception_ptr(NetworkError::transfer(outcome.error)), generation);
        co_return retry;
    }
    if (!isSuccess(*outcome.status)) {
        // A refusal is final: asked again, the host would refuse again at every join.
        if (RelayFileRefusedError::isRefusal(*outcome.status)) {
            discard(translated(downloadFailedText));
            co_return dropped;
        }
        handleSyncFailure(
            std::make_exception_ptr(RoomConnectionError::server(translated(downloadFailedText))), generation);
        co_return retry;
    }

    QByteArray plaintext;
    try {
        // Bytes that do not decrypt are dropped rather than retried, so one broken file does not
        // hold its revision back.
        plaintext = RoomCrypto::decryptBytes(metadata.fileIv, outcome.body, session.key);
    } catch (...) {
        discard(errorText(std::current_exception()));
        co_return dropped;
    }
    co_return DownloadResult{false, remoteFileClip(message, metadata, std::move(plaintext))};
}

ClipboardClip ClipboardSyncCoordinator::remoteFileClip(const WireMessage& message,
                                                       const FileMetadata& metadata, QByteArray data) const {
    ClipboardClip clip;
    // A message id that is not a UUID gets a fresh one instead of costing the clip.
    clip.id = parseUuidText(message.id).value_or(QUuid::createUuid());
    // The time of arrival here, not a time taken from the message.
    clip.createdAt = Timestamp::now();
    clip.updatedAt = clip.createdAt;
    // "image/png" makes an image clip, "application/pdf" a file clip.
    clip.kind = metadata.mime.startsWith(QStringLiteral("image/")) ? ClipboardClipKind::image
                                                                   : ClipboardClipKind::file;
    clip.data = std::move(data);
    clip.fileName = metadata.name;
    clip.mimeType = metadata.mime;
    clip.sourceAppName = QString::fromLatin1(remoteSourceAppName);
    clip.sourceDevice = senderName(metadata.deviceName, metadata.from);
    // Computed last of these, as it reads the kind, data and file name set above.
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, std::nullopt, clip.data, clip.fileName);
    clip.isPinned = false;
    clip.syncState = ClipboardSyncState::remote;
    return clip;
}
