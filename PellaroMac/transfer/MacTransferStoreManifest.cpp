/*
 * Keeps the message list on disk as one JSON array and rebuilds it from there. load reads the
 * manifest and turns each entry into a message, while persist writes the whole of m_messages anew.
 * The two share m_setAsideManifest: load raises it when something could not be read, and the next
 * persist then moves the old file away before it writes. So load has to run before the first
 * persist, or the earlier list would be replaced unread.
 */
#include "transfer/MacTransferStore.h"

#include "platform/FileManager.h"
#include "platform/FilePath.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "transfer/StoredMessage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
#include <cstdio>

namespace {

// Manifests are small (200 entries); a file far larger than that is not ours.
constexpr qsizetype manifestByteLimit = qsizetype(64) << 20;

} // namespace

void MacTransferStore::load() {
    const QString path = m_manifestURL.toLocalFile();
    // No manifest at all is no error: the list stays as it is and there is nothing to set aside.
    if (!FilePath::existsWithoutFollowingLinks(path))
        return;
    const std::optional<QByteArray> contents = FileManager::readRegularFile(path, manifestByteLimit);
    if (!contents) {
        qCWarning(logTransfer) << "The transfer manifest could not be read; it is kept as"
                               << corruptManifestFileName;
        // The file is not moved yet; the flag leaves that to persist, just before the manifest
        // would be replaced.
        m_setAsideManifest = true;
        return;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(*contents, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        qCWarning(logTransfer) << "The transfer manifest is not a JSON array; it is kept as"
                               << corruptManifestFileName;
        m_setAsideManifest = true;
        return;
    }
    // Entries are read one by one: one bad entry costs only itself, and the file is kept aside so
    // nothing of it is lost when the next write replaces it.
    const QJsonArray entries = document.array();
    QList<RoomMessage> loaded;
    loaded.reserve(entries.size());
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const QJsonValue value = entries.at(position);
        std::optional<StoredMessage> entry =
            value.isObject() ? StoredMessage::fromJsonObject(value.toObject()) : std::nullopt;
        // An entry is dropped if it is not an object, if StoredMessage refuses it, or if it has
        // neither a text nor a full file description.
        std::optional<RoomMessage> message = entry ? this->message(*entry) : std::nullopt;
        if (!message) {
            qCWarning(logTransfer) << "Skipping transfer manifest entry" << position;
            m_setAsideManifest = true;
            continue;
        }
        loaded.append(std::move(*message));
    }
    setMessages(std::move(loaded));
}

std::optional<RoomMessage> MacTransferStore::message(const StoredMessage& entry) const {
    RoomMessage message;
    message.id = entry.id;
    message.timestamp = Timestamp::fromSecondsSince1970(entry.timestamp);
    message.isMine = entry.isMine;
    message.sourceDevice = entry.sourceDevice;
    message.viaLAN = entry.viaLAN;
    // Text decides the kind: an entry that has one becomes a text message, and any file fields in
    // it are ignored.
    if (entry.text) {
        message.content = MessageContent::text(*entry.text);
        return message;
    }
    if (!entry.fileName || !entry.fileMime || !entry.fileSize)
        return std::nullopt;

    std::optional<QString> candidate;
    // An absolute path wins over a relative one. The relative form is resolved against the present
    // files folder, so those entries still work after the folder has moved.
    if (entry.absoluteFilePath && !entry.absoluteFilePath->isEmpty())
        candidate = *entry.absoluteFilePath;
    else if (entry.relativeFilePath && !entry.relativeFilePath->isEmpty())
        candidate = FilePath::appending(m_filesDirectory.toLocalFile(), *entry.relativeFilePath);
    // A path with nothing behind it is dropped but the message stays, without a local file.
    if (candidate && FilePath::existsWithoutFollowingLinks(*candidate))
        message.localFileURL = QUrl::fromLocalFile(*candidate);

    // The stored size and the file's real size both decide: the reader refuses a larger file.
    if (message.localFileURL && entry.fileMime->startsWith(imageMimePrefix) && *entry.fileSize >= 0 &&
        *entry.fileSize <= previewByteLimit)
        message.previewData = FileManager::readRegularFile(*candidate, previewByteLimit);

    message.content = MessageContent::file(FileMetadata{
        .name = *entry.fileName,
        .size = *entry.fileSize,
        .mime = *entry.fileMime,
        .fileIv = QString(),
        .from = entry.isMine ? m_deviceID : remoteSender,
        .deviceName = entry.sourceDevice,
    });
    message.fileKey = entry.fileKey;
    // Expired means there is no way left to the contents: neither a local file nor a key to fetch
    // it by.
    message.isExpired = !message.localFileURL && !message.fileKey;
    return message;
}

void MacTransferStore::persist() {
    // The closing slash makes the prefix test end at a folder boundary: with "/a/files/", the path
    // "/a/files/b.png" is stored as "b.png", while "/a/files2/b.png" stays absolute.
    const QString files = FilePath::standardized(m_filesDirectory.toLocalFile()) + QLatin1Char('/');
    QJsonArray entries;
    for (const RoomMessage& message : std::as_const(m_messages)) {
        // Previews, the loading state and expiresAt are not written. load reads previews again
        // from the files and works out isExpired by itself.
        StoredMessage entry;
        entry.id = message.id;
        entry.timestamp = message.timestamp.secondsSince1970;
        entry.isMine = message.isMine;
        entry.sourceDevice = message.sourceDevice;
        entry.viaLAN = message.viaLAN;
        if (const QString* text = message.content.textValue()) {
            entry.text = *text;
        } else if (const FileMetadata* file = message.content.fileValue()) {
            entry.fileName = file->name;
            entry.fileSize = file->size;
            entry.fileMime = file->mime;
            entry.fileKey = message.fileKey;
            if (message.localFileURL) {
                const QString path = FilePath::standardized(message.localFileURL->toLocalFile());
                if (path.startsWith(files))
                    entry.relativeFilePath = path.mid(files.size());
                else
                    entry.absoluteFilePath = path;
            }
        }
        entries.append(entry.toJsonObject());
    }
    const QByteArray json = QJsonDocument(entries).toJson(QJsonDocument::Compact);

    const QString path = m_manifestURL.toLocalFile();
    if (m_setAsideManifest) {
        const QString aside = FilePath::appending(m_rootDirectory.toLocalFile(), corruptManifestFileName);
        // ENOENT passes, because a manifest that is already gone leaves nothing to keep.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0 &&
            errno != ENOENT) {
            // Writing now would destroy the only copy of what did not load.
            qCWarning(logTransfer) << "Could not keep the unreadable transfer manifest aside:"
                                   << qt_error_string(errno);
            // The flag stays raised, so the next persist tries the move again; until then changes
            // live in memory.
            return;
        }
        // Lowered after the one move, or the next persist would put a good manifest over the file
        // kept aside.
        m_setAsideManifest = false;
    }
    if (!Paths::writePrivateFileAtomically(path, json))
        qCWarning(logTransfer) << "Could not write the transfer manifest" << path;
}
