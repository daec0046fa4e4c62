/*
 * Turns stored messages into what a peer on the local network receives, and seals a file's bytes
 * when they are asked for. historyWireMessages walks m_messages, and wireMessage seals each text
 * or file description with the session key; a file entry also carries a key from lanFileKey. Given
 * that key, encryptedFileData finds the message, reads its file and seals it under the nonce
 * already announced. Both steps derive the nonce with lanFileIV from the message ID, the size and
 * the room key, so all three must be the same in both.
 */
#include "transfer/MacTransferStore.h"

#include "relay/CryptoError.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomCrypto.h"
#include "relay/TextPayload.h"
#include "relay/WireJson.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exactly `size` bytes of the regular file at the path, or none: a file that is no longer regular or
// whose size changed is never sealed under the nonce its old size names.
std::optional<QByteArray> regularFileOfSize(const QString& path, qint64 size, bool read) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. S_ISREG below then turns such files
    // away.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status {};
    // fstat looks at the open descriptor and not at the path, so the file checked is the file read
    // even if the path is replaced in between.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == size && size >= 0) {
        if (!read) {
            // An empty array here means yes; it says nothing about the file's contents.
            result = QByteArray();
        } else {
            QByteArray contents(qsizetype(size), Qt::Uninitialized);
            qsizetype total = 0;
            // read may return less than asked for, so the loop goes on until the size is reached.
            // For 10 bytes, counts of 6 and 4 fill the buffer; 6 and then 0 means the file was cut
            // short, and the result stays without a value.
            while (total < contents.size()) {
                const ssize_t count =
                    ::read(descriptor, contents.data() + total, size_t(contents.size() - total));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                total += count;
            }
            if (total == contents.size())
                result = std::move(contents);
        }
    }
    ::close(descriptor);
    return result;
}

qint64 wireTimestamp(Timestamp timestamp) {
    // The cast drops the fraction of a millisecond: 12.3456 seconds become 12345.
    return qint64(timestamp.secondsSince1970 * 1000);
}

} // namespace

QString MacTransferStore::lanFileKey(const QString& messageID) {
    // encryptedFileData lowercases the ID on both sides of its comparison too, so letter case does
    // not keep a key from finding its message.
    return lanFileKeyPrefix + messageID.toLower();
}

QString MacTransferStore::lanFileIV(const QString& messageID, qint64 size, const QByteArray& roomKey) {
    // The ID goes in as it is spelled, unlike in lanFileKey. The size is part of the seed, so 10
    // and 11 bytes under one ID give different seeds.
    return RoomCrypto::lanIV(lanNonceSeedPrefix + messageID + QLatin1Char(':') + QString::number(size),
                             roomKey);
}

bool MacTransferStore::offersFile(const RoomMessage& message) const {
    const FileMetadata* file = message.content.fileValue();
    // The file is opened and checked but not read, so announcing a long history loads no file
    // contents.
    return file && message.localFileURL &&
           regularFileOfSize(message.localFileURL->toLocalFile(), file->size, false).has_value();
}

std::optional<QByteArray> MacTransferStore::offeredFileBytes(const RoomMessage& message) const {
    const FileMetadata* file = message.content.fileValue();
    if (!file || !message.localFileURL)
        return std::nullopt;
    return regularFileOfSize(message.localFileURL->toLocalFile(), file->size, true);
}

QList<WireMessage> MacTransferStore::historyWireMessages(const RoomSession& session) const {
    QList<WireMessage> result;
    for (const RoomMessage& message : std::as_const(m_messages)) {
        if (std::optional<WireMessage> wire = wireMessage(message, session))
            result.append(std::move(*wire));
    }
    return result;
}

std::optional<WireMessage> MacTransferStore::wireMessage(const RoomMessage& message,
                                                         const RoomSession& session) const {
    // A message that cannot be sealed ends as no value, so the history leaves it out and goes on
    // with the rest.
    try {
        WireMessage wire;
        wire.id = message.id;
        wire.ts = wireTimestamp(message.timestamp);
        if (const QString* text = message.content.textValue()) {
            TextPayload payload;
            payload.text = *text;
            if (message.isMine) {
                payload.from = m_deviceID;
                payload.deviceName = message.sourceDevice.value_or(m_deviceName);
            } else {
                payload.from = remoteSender;
                payload.deviceName = message.sourceDevice;
            }
            wire.kind = WireMessageKind::transferText;
            wire.enc = RoomCrypto::sealPayload(WireJson::encode(payload), session.key);
            return wire;
        }
        const FileMetadata* file = message.content.fileValue();
        if (!file || !offersFile(message))
            return std::nullopt;
        FileMetadata offered;
        offered.name = file->name;
        offered.size = file->size;
        offered.mime = file->mime;
        // The nonce is derived afresh and the stored fileIv ignored, because encryptedFileData
        // will seal the bytes with this session's key.
        offered.fileIv = lanFileIV(message.id, file->size, session.key);
        offered.from = message.isMine ? m_deviceID : file->from;
        offered.deviceName = message.sourceDevice ? message.sourceDevice : file->deviceName;
        wire.kind = WireMessageKind::transferFile;
        wire.enc = RoomCrypto::sealPayload(WireJson::encode(offered), session.key);
        wire.fileKey = lanFileKey(message.id);
        return wire;
    } catch (const CryptoError&) {
    } catch (const RoomConnectionError&) {
    }
    return std::nullopt;
}

std::optional<QByteArray> MacTransferStore::encryptedFileData(const QString& key,
                                                              const RoomSession& session) const {
    const RoomMessage* found = nullptr;
    if (key.startsWith(lanFileKeyPrefix)) {
        const QString id = key.mid(lanFileKeyPrefix.size()).toLower();
        const auto match =
            std::find_if(m_messages.cbegin(), m_messages.cend(),
                         [&](const RoomMessage& message) { return message.id.toLower() == id; });
        found = match == m_messages.cend() ? nullptr : &*match;
    } else {
        // A key without the LAN prefix is compared exactly, letter case included, with the fileKey
        // stored in the message.
        const auto match = std::find_if(m_messages.cbegin(), m_messages.cend(),
                                        [&](const RoomMessage& message) { return message.fileKey == key; });
        found = match == m_messages.cend() ? nullptr : &*match;
    }
    if (!found)
        return std::nullopt;
    const FileMetadata* file = found->content.fileValue();
    if (!file)
        return std::nullopt;
    std::optional<QByteArray> bytes = offeredFileBytes(*found);
    if (!bytes)
        return std::nullopt;
    try {
        // The nonce needs the stored spelling of the ID; the one cut from the key was lowercased
        // and could give a different nonce from the one wireMessage announced.
        RoomCrypto::SealedBytes sealed =
            RoomCrypto::encrypt(*bytes, lanFileIV(found->id, file->size, session.key), session.key);
        return std::move(sealed.sealed);
    } catch (const CryptoError&) {
    } catch (const RoomConnectionError&) {
    }
    return std::nullopt;
}
