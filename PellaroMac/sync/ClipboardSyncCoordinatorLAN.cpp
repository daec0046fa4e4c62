/*
 * Serves clips to clients of the local server and takes in what they send. enqueue and lanHistory
 * send descriptions built by lanWireMessage; a client asks for file bytes by key, and
 * servedFileBytes encrypts them under the nonce the description gave. Incoming messages end in the
 * same owner callbacks as relay ones, file clips by way of importLANFileClip, which decrypts the
 * staged copy off the main thread. Reports of port, clients and addresses update member state in a
 * later turn, and a port or address report leads to a new advertisement attempt.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "lan/MacLocalServer.h"
#include "lan/NetworkAddressDiscovery.h"
#include "platform/Log.h"
#include "platform/UuidText.h"
#include "relay/LANPeerEndpoint.h"
#include "relay/RoomConnection.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "sync/OffMainThread.h"
#include "sync/SyncFiles.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

// The LAN half of the coordinator: the server's reports and providers, this machine's LAN endpoint
// advertised through the room, the sealed LAN form of clips, and what phones send over the LAN.

namespace {

// A staged clip file holds the clip's data and its 16-byte tag; a longer one is no clip of ours and
// is never read.
constexpr qint64 kMaximumStagedClipFileSize = ClipboardClip::maximumDataByteCount + 16;

// QCoro starts a task at once, so this one is complete when returned and awaiting it does not
// suspend.
template <class T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

QCoro::Task<> finished() {
    co_return;
}

// The caller does not await this task, so the arguments are taken by value to outlive that call,
// and errors are swallowed here.
QCoro::Task<> sendAdvertisement(QPointer<RoomConnection> connection, QString deviceID,
                                EncryptedPayload payload) {
    if (!connection)
        co_return;
    try {
        co_await connection->advertiseLAN(deviceID, payload);
    } catch (...) {
        // A link that just closed cannot carry it; the next join advertises again.
    }
}

template <class Payload>
std::optional<Payload> openPayload(const EncryptedPayload& enc, const QByteArray& key) {
    try {
        return WireJson::decode<Payload>(RoomCrypto::openPayload(enc, key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The plaintext of a staged clip file. One larger than a clip can be is not read.
QByteArray openStagedFile(const QString& path, const QString& iv, const QByteArray& key) {
    // Runs away from the main thread in importLANFileClip, so it works on its arguments alone.
    return RoomCrypto::decryptBytes(iv, SyncFiles::readWithin(path, path, kMaximumStagedClipFileSize), key);
}

void discardStagedFile(const std::optional<QUrl>& stagedFileURL, const QString& reason) {
    // A URL that is missing or not a local file is left alone, and nothing is logged for it.
    if (!stagedFileURL || !stagedFileURL->isLocalFile())
        return;
    qCInfo(logCloudSync).noquote()
        << QString::fromLatin1(ClipboardSyncCoordinator::lanFileDiscardedLog).arg(reason);
    QFile::remove(stagedFileURL->toLocalFile());
}

} // namespace

// The change handler is set before discovery starts, so a change reported during start is not
// missed. The port in use is learnt through onListeningChange, which wireLocalServer has to have
// set by then.
void ClipboardSyncCoordinator::startLocalServices() {
    m_localAddresses = m_networkDiscovery->currentAddresses();
    QPointer<ClipboardSyncCoordinator> self(this);
    m_networkDiscovery->onAddressesChange = [self](const QStringList& addresses) {
        // In a later turn, after the discovery's own delivery has returned.
        QTimer::singleShot(0, self, [self, addresses] {
            if (self)
                self->handleAddressesChange(addresses);
        });
    };
    m_networkDiscovery->start();
    m_localServer->start(0);
}

void ClipboardSyncCoordinator::wireLocalServer() {
    QPointer<ClipboardSyncCoordinator> self(this);
    // Both reports arrive on the main thread from the server's own delivery and are handled in a later
    // turn.
    m_localServer->onListeningChange = [self](std::optional<quint16> port) {
        QTimer::singleShot(0, self, [self, port] {
            if (self)
                self->handleListeningChange(port);
        });
    };
    m_localServer->onClientCountChange = [self](qint64 count) {
        QTimer::singleShot(0, self, [self, count] {
            if (self)
                self->handleClientCountChange(count);
        });
    };
    // The awaited four are called on the main thread and answer there without suspending.
    m_localServer->historyProvider = [self]() -> QCoro::Task<QList<WireMessage>> {
        // The lambda is a plain function, not a coroutine: self is read before it returns, and no
        // suspended frame depends on its captures.
        return ready(self ? self->lanHistory() : QList<WireMessage>());
    };
    m_localServer->fileProvider =
        [self](QString key) -> QCoro::Task<std::optional<MacLocalServer::ServedFile>> {
        std::optional<QByteArray> bytes = self ? self->servedFileBytes(key) : std::nullopt;
        if (!bytes)
            return ready(std::optional<MacLocalServer::ServedFile>());
        return ready(std::make_optional(MacLocalServer::ServedFile::data(std::move(*bytes))));
    };
    m_localServer->onIncomingMessage = [self](MacLocalServer::IncomingMessage message) -> QCoro::Task<> {
        // With the coordinator gone, nothing further on would take the file clip's staged copy, so
        // it is removed here.
        if (self)
            self->handleIncomingLANMessage(message.wire, message.stagedFileURL);
        else if (message.wire.kind == WireMessageKind::file)
            discardStagedFile(message.stagedFileURL, QStringLiteral("sync is shutting down"));
        return finished();
    };
    m_localServer->onIncomingDelete = [self](QString id) -> QCoro::Task<> {
        if (self)
            self->handleIncomingLANDelete(id);
        return finished();
    };
}

void ClipboardSyncCoordinator::handleListeningChange(std::optional<quint16> port) {
    // Without a port advertiseLANEndpoint returns early, so nothing is announced.
    m_localServerPort = port;
    reportLocalServerInfo();
    advertiseLANEndpoint();
}

void ClipboardSyncCoordinator::handleClientCountChange(qint64 count) {
    // enqueue reads this count: at zero it builds no LAN message.
    m_lanClientCount = count;
    qCInfo(logCloudSync).noquote() << QString::fromLatin1(lanClientsLog).arg(count);
    updateStatus();
    reportLocalServerInfo();
}

void ClipboardSyncCoordinator::handleAddressesChange(const QStringList& addresses) {
    m_localAddresses = addresses;
    reportLocalServerInfo();
    advertiseLANEndpoint();
}

// May be called before the room is joined. It needs the signaling link, the session for its key,
// the connection and a port, and gives up quietly when one is absent.
void ClipboardSyncCoordinator::advertiseLANEndpoint() {
    if (!m_signalingConnected || !m_session || !m_connection || !m_localServerPort)
        return;
    // A fresh look for this advertisement alone when none are known yet.
    QStringList addresses = m_localAddresses;
    if (addresses.isEmpty())
        addresses = m_networkDiscovery->currentAddresses();
    if (addresses.isEmpty())
        return;

    const LANPeerEndpoint endpoint{m_deviceID, m_deviceName, addresses, *m_localServerPort};
    EncryptedPayload sealed;
    try {
        sealed = RoomCrypto::sealPayload(WireJson::encode(endpoint), m_session->key);
    } catch (const std::exception&) {
        return;
    }
    qCInfo(logCloudSync).noquote()
        << QString::fromLatin1(advertisingLog).arg(addresses.join(QLatin1Char(','))).arg(*m_localServerPort);
    // Not awaited: the advertisement goes out on its own, and a failure is neither reported nor
    // retried here.
    sendAdvertisement(QPointer<RoomConnection>(m_connection.get()), m_deviceID, sealed);
}

// Derived, not random: lanWireMessage puts this nonce in the description and servedFileBytes works
// it out again for the bytes, with nothing stored between. Both must use the same id text,
// fingerprint and room key, or the client could not decrypt. The fingerprint takes part so that a
// clip whose fingerprint changes gets another nonce under the same id.
QString ClipboardSyncCoordinator::lanFileIV(const ClipboardClip& clip, const QByteArray& roomKey) {
    return RoomCrypto::lanIV(uuidText(clip.id) + QLatin1Char(':') + clip.fingerprint, roomKey);
}

// Returns none for a clip without content and when encoding or sealing throws, so one such clip is
// left out without stopping the rest of the history.
std::optional<WireMessage> ClipboardSyncCoordinator::lanWireMessage(const ClipboardClip& clip,
                                                                    const RoomSession& session) const {
    WireMessage message;
    message.id = uuidText(clip.id);
    // The cast drops the fraction: 12.3456 seconds become 12345 milliseconds.
    message.ts = static_cast<qint64>(clip.createdAt.secondsSince1970 * 1000);
    try {
        if (clip.kind == ClipboardClipKind::text || clip.kind == ClipboardClipKind::link) {
            if (!clip.text)
                return std::nullopt;
            message.kind = WireMessageKind::text;
            // The name is the clip's source device, so a clip received from elsewhere keeps that
            // device's name, while the sender id is this machine's.
            const TextPayload payload{*clip.text, m_deviceID, clip.sourceDevice};
            message.enc = RoomCrypto::sealPayload(WireJson::encode(payload), session.key);
            return message;
        }
        if (!clip.data)
            return std::nullopt;
        // Only the description travels; phones fetch the bytes by the key.
        const bool image = clip.kind == ClipboardClipKind::image;
        const FileMetadata metadata{
            clip.fileName.value_or(QString::fromLatin1(image ? defaultImageName : defaultFileName)),
            clip.data->size(),
            clip.mimeType.value_or(QString::fromLatin1(image ? defaultImageMime : defaultFileMime)),
            lanFileIV(clip, session.key),
            m_deviceID,
            clip.sourceDevice};
        message.kind = WireMessageKind::file;
        message.enc = RoomCrypto::sealPayload(WireJson::encode(metadata), session.key);
        // servedFileBytes strips this prefix and parses the rest back into the clip id, so the two
        // must change together.
        message.fileKey = QString::fromLatin1(lanClipFileKeyPrefix) + uuidText(clip.id).toLower();
        return message;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QList<WireMessage> ClipboardSyncCoordinator::lanHistory() {
    if (!m_session)
        return {};
    const RoomSession session = *m_session;
    QList<ClipboardClip> clips;
    // A failing clip provider costs the clips alone; transfers are still added below.
    try {
        if (recentClipsProvider)
            clips = recentClipsProvider();
    } catch (const std::exception&) {
        clips.clear();
    }
    QList<WireMessage> history;
    // The reverse of the list's order.
    for (auto clip = clips.crbegin(); clip != clips.crend(); ++clip) {
        if (std::optional<WireMessage> message = lanWireMessage(*clip, session))
            history.append(std::move(*message));
    }
    if (transferHistoryProvider)
        history.append(transferHistoryProvider(session));
    return history;
}

// A key with the clip prefix is tried as a clip first. If the id does not parse, or the clip is
// gone or has no data, the key falls through to the transfer files. None means there is nothing to
// serve.
std::optional<QByteArray> ClipboardSyncCoordinator::servedFileBytes(const QString& key) {
    if (!m_session)
        return std::nullopt;
    const RoomSession session = *m_session;
    const QLatin1StringView clipPrefix(lanClipFileKeyPrefix);
    if (key.startsWith(clipPrefix) && clipByIDProvider) {
        if (const std::optional<QUuid> id = parseUuidText(QStringView(key).mid(clipPrefix.size()))) {
            try {
                const std::optional<ClipboardClip> clip = clipByIDProvider(*id);
                // Under the nonce the description announced: every answer for this clip is the same.
                if (clip && clip->data)
                    return RoomCrypto::encrypt(*clip->data, lanFileIV(*clip, session.key), session.key)
                        .sealed;
            } catch (const std::exception&) {
                // The transfer files are asked with the whole key.
            }
        }
    }
    if (transferFileDataProvider)
        return transferFileDataProvider(key, session);
    return std::nullopt;
}

// The kind decides who looks after the staged file. For a file clip, this method or
// importLANFileClip removes it; for a transfer, its URL goes to the owner's callback and the file
// is left in place here.
void ClipboardSyncCoordinator::handleIncomingLANMessage(const WireMessage& message,
                                                        const std::optional<QUrl>& stagedFileURL) {
    const bool isFileClip = message.kind == WireMessageKind::file;
    if (!m_session) {
        if (isFileClip)
            discardStagedFile(stagedFileURL, QStringLiteral("sync is off"));
        return;
    }
    const RoomSession session = *m_session;
    const Timestamp sent = Timestamp::fromMillisecondsSince1970(message.ts);

    if (message.kind == WireMessageKind::transferText) {
        if (const std::optional<TextPayload> payload = openPayload<TextPayload>(message.enc, session.key))
            call(onIncomingTransferText, message.id, sent, *payload, true);
        return;
    }
    if (message.kind == WireMessageKind::transferFile) {
        if (const std::optional<FileMetadata> metadata = openPayload<FileMetadata>(message.enc, session.key))
            call(onIncomingTransferFile, message.id, sent, *metadata, message.fileKey,
                 std::optional<Timestamp>(), false, true, stagedFileURL, session);
        return;
    }
    if (isFileClip) {
        if (!stagedFileURL || !stagedFileURL->isLocalFile())
            return;
        const std::optional<FileMetadata> metadata = openPayload<FileMetadata>(message.enc, session.key);
        if (!metadata) {
            discardStagedFile(stagedFileURL, QStringLiteral("its description does not open"));
            return;
        }
        // Clips this machine sends carry its id, so one that comes back is not taken in as a
        // remote clip.
        if (metadata->from == m_deviceID) {
            discardStagedFile(stagedFileURL, QStringLiteral("it is this computer's own clip"));
            return;
        }
        QPointer<ClipboardSyncCoordinator> self(this);
        const QString path = stagedFileURL->toLocalFile();
        // Postponed, so the server's callback returns before the file is read. The values are
        // captured by copy, as the references may not outlive this call; from here on
        // importLANFileClip removes the file.
        QTimer::singleShot(0, this, [self, message, metadata = *metadata, path, session] {
            if (self)
                self->importLANFileClip(message, metadata, path, session);
        });
        return;
    }
    // What is neither a transfer nor a file is read as text, as in dispatch.
    const std::optional<TextPayload> payload = openPayload<TextPayload>(message.enc, session.key);
    if (!payload || payload->from == m_deviceID)
        return;
    call(onRemoteClip, remoteTextClip(message, *payload));
}

QCoro::Task<> ClipboardSyncCoordinator::importLANFileClip(WireMessage message, FileMetadata metadata,
                                                          QString stagedPath, RoomSession session) {
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QByteArray> plaintext;
    QString failure;
    try {
        // Made apart from the co_await: temporaries inside one are not safe with this compiler.
        QCoro::Task<QByteArray> opening =
            offMainThread<QByteArray>([stagedPath, iv = metadata.fileIv, key = session.key] {
                return openStagedFile(stagedPath, iv, key);
            });
        plaintext = co_await opening;
    } catch (...) {
        // Kept for later: logging waits until the staged file is removed and the coordinator is
        // known to be alive.
        failure = errorText(std::current_exception());
    }
    // Read or not, the staged copy is of no further use.
    QFile::remove(stagedPath);
    if (!self || !*alive)
        co_return;
    if (!plaintext) {
        qCCritical(logCloudSync).noquote() << QString::fromLatin1(lanFileFailureLog).arg(failure);
        co_return;
    }
    const ClipboardClip clip = remoteFileClip(message, metadata, std::move(*plaintext));
    // A phone deleted it while it was being opened.
    if (!m_remoteDeletedIDs.contains(clip.id))
        call(onRemoteClip, clip);
}

void ClipboardSyncCoordinator::handleIncomingLANDelete(const QString& id) {
    // Offered as a clip deletion and as a transfer deletion alike.
    if (const std::optional<QUuid> clipID = parseUuidText(id)) {
        // Noted before the owner is told, so an import of the same clip that is still being opened
        // finds the id and drops its result.
        m_remoteDeletedIDs.insert(*clipID);
        call(onRemoteDelete, *clipID);
    }
    call(onIncomingTransferDelete, id);
}
