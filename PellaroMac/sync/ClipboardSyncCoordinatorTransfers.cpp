#include "sync/ClipboardSyncCoordinator.h"

#include "lan/MacLocalServer.h"
#include "platform/CancelledError.h"
#include "platform/Crypto.h"
#include "platform/NetworkError.h"
#include "relay/RoomConnection.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "sync/OffMainThread.h"
#include "sync/RelayFileGrant.h"
#include "sync/SyncFiles.h"
#include "transfer/MacTransferStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadPool>
#include <limits>

// The transfer bridge: the transfer window's texts, files and deletions to the phones, and the bytes
// of files phones put on the relay. A text or a file takes the LAN while any LAN client is connected
// at the moment of the call, else the joined relay; a deletion takes every path there is.

namespace {

constexpr char kContext[] = "ClipboardSyncCoordinator";

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

WireMessage outboundMessage(const QString& id, QLatin1StringView kind, const EncryptedPayload& sealed,
                            std::optional<QString> fileKey = std::nullopt) {
    return WireMessage{id, QDateTime::currentMSecsSinceEpoch(), QString(kind), sealed, std::move(fileKey)};
}

} // namespace

void ClipboardSyncCoordinator::recordTransferRevision(std::optional<qint64> revision, qint64 generation) {
    if (revision && isCurrent(generation))
        recordRevision(*revision);
}

QCoro::Task<bool> ClipboardSyncCoordinator::sendTransferText(QString id, QString text) {
    if (!m_session)
        throw RoomConnectionError::disconnected();
    const EncryptedPayload sealed = RoomCrypto::sealPayload(
        WireJson::encode(TextPayload{text, m_deviceID, m_deviceName}), m_session->key);
    if (sealed.ct.size() > maximumTextCiphertextLength)
        throw RoomConnectionError::fileTooLarge(maximumTextCiphertextLength);
    if (m_lanClientCount >= 1) {
        m_localServer->broadcast(outboundMessage(id, WireMessageKind::transferText, sealed));
        co_return true;
    }
    if (!m_connection || !m_signalingConnected)
        throw RoomConnectionError::disconnected();

    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 generation = m_connectionGeneration;
    const std::optional<qint64> revision =
        co_await m_connection->sendMessage(id, QString(WireMessageKind::transferText), sealed, std::nullopt);
    if (self && *alive)
        recordTransferRevision(revision, generation);
    co_return false;
}

QCoro::Task<ClipboardSyncCoordinator::SentTransferFile>
ClipboardSyncCoordinator::sendTransferFile(QString id, QUrl fileURL, QString name, QString mime,
                                           qint64 size) {
    if (!m_session)
        throw RoomConnectionError::disconnected();
    if (m_lanClientCount < 1)
        co_return co_await sendTransferFileThroughRelay(id, fileURL, name, mime, size);

    // Nothing is read here: a LAN client fetches the file by its key, and the store seals its copy
    // under the same nonce as this description.
    if (size > maximumLANTransferFileSize)
        throw RoomConnectionError::fileTooLarge(maximumLANTransferFileSize);
    const QString fileKey = MacTransferStore::lanFileKey(id);
    const FileMetadata metadata{
        name, size, mime, MacTransferStore::lanFileIV(id, size, m_session->key), m_deviceID, m_deviceName};
    const EncryptedPayload sealed = RoomCrypto::sealPayload(WireJson::encode(metadata), m_session->key);
    m_localServer->broadcast(outboundMessage(id, WireMessageKind::transferFile, sealed, fileKey));
    co_return SentTransferFile{fileKey, true};
}

QCoro::Task<ClipboardSyncCoordinator::SentTransferFile>
ClipboardSyncCoordinator::sendTransferFileThroughRelay(QString id, QUrl fileURL, QString name, QString mime,
                                                       qint64 size) {
    if (!m_connection || !m_signalingConnected)
        throw RoomConnectionError::disconnected();
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    const auto requireAlive = [&] {
        if (!self || !*alive)
            throw RoomConnectionError::disconnected();
    };
    const RoomSession session = *m_session;
    const qint64 generation = m_connectionGeneration;
    // Every step goes through the connection the send began with.
    const QPointer<RoomConnection> connection(m_connection.get());

    const FileInitResponse grant = co_await connection->requestUpload();
    requireAlive();
    RelayFileGrant::checkUploadSlot(grant.upload, m_settings.relayURL);

    // The size is compared before the file is read, so a huge file never lands in memory.
    const QByteArray bytes = SyncFiles::readWithin(fileURL.toLocalFile(), name, grant.maxBytes);
    const RoomCrypto::SealedBytes body = RoomCrypto::encrypt(bytes, std::nullopt, session.key);
    const HttpOutcome outcome = co_await finish(startUpload(grant.upload, body.sealed), 0);
    requireAlive();
    if (outcome.transportFailure)
        throw NetworkError::transfer(outcome.error);
    if (!isSuccess(*outcome.status))
        throw RoomConnectionError::server(QCoreApplication::translate(kContext, transferUploadFailedText));

    const FileMetadata metadata{name, size, mime, body.iv, m_deviceID, m_deviceName};
    const EncryptedPayload sealed = RoomCrypto::sealPayload(WireJson::encode(metadata), session.key);
    if (!connection)
        throw RoomConnectionError::disconnected();
    const std::optional<qint64> revision =
        co_await connection->sendMessage(id, QString(WireMessageKind::transferFile), sealed, grant.key);
    if (self && *alive)
        recordTransferRevision(revision, generation);
    co_return SentTransferFile{grant.key, false};
}

QCoro::Task<> ClipboardSyncCoordinator::deleteTransferMessage(QString id) {
    if (m_lanClientCount > 0)
        m_localServer->broadcastDelete(id);
    if (!m_connection || !m_signalingConnected)
        co_return;
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    const qint64 generation = m_connectionGeneration;
    try {
        const std::optional<qint64> revision = co_await m_connection->deleteMessage(id);
        if (self && *alive)
            recordTransferRevision(revision, generation);
    } catch (...) {
        // The LAN clients have it already; the relay's copy stays until the message expires there.
    }
}

QCoro::Task<QByteArray> ClipboardSyncCoordinator::downloadTransferFile(QString fileKey,
                                                                       FileMetadata metadata) {
    if (!m_session || !m_connection)
        throw RoomConnectionError::disconnected();
    const RoomSession session = *m_session;
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // The sealed file is its plaintext and the tag: anything longer is not the file described.
    if (metadata.size < 0 || metadata.size > std::numeric_limits<qint64>::max() - Crypto::aesGcmTagLength)
        throw RoomConnectionError::invalidResponse();

    const QPointer<RoomConnection> connection(m_connection.get());
    const FileURLResponse grant = co_await connection->requestDownloadURL(fileKey);
    if (!self || !*alive)
        throw RoomConnectionError::disconnected();
    RelayFileGrant::checkURL(grant.url, m_settings.relayURL);

    QNetworkReply* reply = m_network->get(fileRequest(grant.url));
    const HttpOutcome outcome = co_await finish(reply, metadata.size + Crypto::aesGcmTagLength);
    if (outcome.overLimit)
        throw RoomConnectionError::invalidResponse();
    if (outcome.transportFailure)
        throw NetworkError::transfer(outcome.error);
    if (!isSuccess(*outcome.status))
        throw RoomConnectionError::server(QCoreApplication::translate(kContext, transferDownloadFailedText));
    // A large file is opened on the thread pool, so the interface does not stall.
    QCoro::Task<QByteArray> opening =
        offMainThread<QByteArray>([iv = metadata.fileIv, sealed = outcome.body, key = session.key] {
            return RoomCrypto::decryptBytes(iv, sealed, key);
        });
    co_return co_await opening;
}
