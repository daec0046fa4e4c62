/*
 * Takes in texts and files from other devices, records them as messages and brings file contents
 * to disk. receiveIncomingFile lists the message first and then starts a fetch, from a staged LAN
 * upload or through the cloud handler. Both routes build a ContentWriter and hand it to
 * saveReceivedFile, which has writeReceivedFile run it on a worker and then updates the message by
 * its ID. Workers use captured copies, never the store, and each coroutine checks a QPointer after
 * waiting before it touches the store again.
 */
#include "transfer/MacTransferStore.h"

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Detached.h"
#include "platform/FileError.h"
#include "platform/FilePath.h"
#include "relay/CryptoError.h"
#include "relay/RoomConnectionError.h"

#include <QCoreApplication>
#include <QPointer>
#include <cerrno>

namespace {

// Staged uploads are opened in pieces of this size: memory stays at a few buffers whatever the size.
constexpr qsizetype decryptionChunkBytes = qsizetype(1) << 20;

// The plaintext of a staged LAN upload (ciphertext, then tag) streamed into the descriptor. The
// nonce is read as strictly as every sealed box is. Only a whole that authenticates returns; the
// caller discards what was written otherwise.
void decryptStagedUpload(const QString& stagedPath, const QString& fileIv, const QByteArray& key, int output,
                         const QString& name) {
    // The nonce is decoded before the upload is opened, so a malformed one ends the work without
    // touching the disk.
    const std::optional<QByteArray> nonce = decodeBase64Strict(fileIv);
    if (!nonce)
        throw RoomConnectionError::invalidResponse();
    FileManager::OpenedFile staged = FileManager::openForReading(stagedPath);
    const QString stagedName = FilePath::lastComponent(stagedPath);
    if (staged.error != 0)
        throw FileError::readFailed(stagedName, staged.error);
    if (!staged.isRegular())
        throw FileError::notRegularFile(stagedName);
    const qint64 sealedSize = staged.status.st_size;
    // A file of exactly the tag's length is allowed: it holds an empty plaintext, the loop below
    // does not run, and the tag is still checked.
    if (sealedSize < Crypto::aesGcmTagLength)
        throw RoomConnectionError::invalidResponse();
    if (key.size() != Crypto::aesGcmKeyLength || nonce->size() != Crypto::aesGcmNonceLength)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);

    Crypto::AesGcmOpener opener(key, *nonce);
    QByteArray ciphertext(decryptionChunkBytes, Qt::Uninitialized);
    QByteArray plaintext(decryptionChunkBytes, Qt::Uninitialized);
    qint64 remaining = sealedSize - Crypto::aesGcmTagLength;
    // Stops short of the tag, which is read separately. With a tag of 16 bytes, an upload of
    // 2,500,016 bytes gives pieces of 1,048,576, 1,048,576 and 402,848.
    while (remaining > 0) {
        const qsizetype want = qsizetype(std::min<qint64>(remaining, decryptionChunkBytes));
        const qint64 count = FileManager::readUpTo(staged.descriptor.get(), ciphertext.data(), want);
        // readUpTo reports an error as a negative number, so the sign is turned before it goes
        // into the FileError.
        if (count < 0)
            throw FileError::readFailed(stagedName, int(-count));
        if (count < want) // the upload shrank under us: it can no longer authenticate
            throw CryptoError(CryptoError::Kind::authenticationFailure);
        if (!opener.update(QByteArrayView(ciphertext.constData(), want), plaintext.data()))
            throw CryptoError(CryptoError::Kind::authenticationFailure);
        // This plaintext is not yet authenticated. It goes to placeFile's temporary file, which
        // gets its final name only if the tag check below succeeds.
        if (const int error = FileManager::writeAll(output, plaintext.constData(), want); error != 0)
            throw FileError::saveFailed(name, error);
        remaining -= want;
    }
    QByteArray tag(Crypto::aesGcmTagLength, Qt::Uninitialized);
    const qint64 count = FileManager::readUpTo(staged.descriptor.get(), tag.data(), tag.size());
    if (count < 0)
        throw FileError::readFailed(stagedName, int(-count));
    // The tag covers the whole ciphertext, so no earlier piece counts as genuine until finish
    // accepts it.
    if (count != tag.size() || !opener.finish(tag))
        throw CryptoError(CryptoError::Kind::authenticationFailure);
}

// Writes through a temporary file in the folder and renames it into place once it is whole and on
// disk: over the name in the store, or, in the save folder, onto a free name without ever replacing
// a file (two fetches may choose the same name at once). Runs on a worker.
QString placeFile(const QString& folder, const QString& name, bool keepExisting,
                  const std::function<void(int)>& writer) {
    if (const int error = FileManager::createFolders(folder); error != 0)
        throw FileError::saveFailed(name, error);
    // The temporary file is made in the target folder itself, because a rename cannot cross from
    // one volume to another.
    FileManager::TemporaryFile temporary = FileManager::createTemporaryFile(folder);
    if (temporary.error != 0)
        throw FileError::saveFailed(name, temporary.error);
    try {
        writer(temporary.descriptor.get());
    } catch (...) {
        FileManager::removeFile(temporary.path);
        // The original exception goes on unchanged, since writeReceivedFile looks at its kind to
        // decide whether another folder is worth trying.
        throw;
    }
    // Flushed before the rename, so that the final name does not come to stand for contents that
    // have not reached the disk.
    if (const int error = FileManager::syncAndClose(temporary.descriptor); error != 0) {
        FileManager::removeFile(temporary.path);
        throw FileError::saveFailed(name, error);
    }
    if (!keepExisting) {
        const QString destination = FilePath::appending(folder, name);
        if (const int error = FileManager::renameReplacing(temporary.path, destination); error != 0) {
            FileManager::removeFile(temporary.path);
            throw FileError::saveFailed(name, error);
        }
        return destination;
    }
    // A free name can be taken between choosing it and renaming. If two fetches both pick
    // "photo.jpg", the slower one gets EEXIST and chooses again; any other error ends the loop.
    for (;;) {
        const QString destination =
            MacTransferStore::uniqueDestinationURL(QUrl::fromLocalFile(folder), name).toLocalFile();
        const int error = FileManager::renameWithoutReplacing(temporary.path, destination);
        if (error == 0)
            return destination;
        if (error != EEXIST) {
            FileManager::removeFile(temporary.path);
            throw FileError::saveFailed(name, error);
        }
    }
}

// Goes by the size the sender announced, to spare a pointless read; the real size is tested when
// the file is read back.
bool previewDue(const FileMetadata& metadata) {
    return metadata.mime.startsWith(MacTransferStore::imageMimePrefix) && metadata.size >= 0 &&
           metadata.size <= MacTransferStore::previewByteLimit;
}

// True for failures on the writing side, which another folder may cure. A bad tag or an unreadable
// upload would fail the same way anywhere. The pointer must not be null.
bool isSaveFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileError& caught) {
        return caught.kind() == FileError::Kind::saveFailed;
    } catch (...) {
    }
    return false;
}

} // namespace

void MacTransferStore::receiveIncomingText(const QString& id, Timestamp date, const TextPayload& payload,
                                           bool viaLAN) {
    RoomMessage message;
    message.id = id;
    message.timestamp = date;
    // A message may come back to the device that sent it, so ownership is decided by the sender's
    // ID and not by the way it arrived.
    message.isMine = payload.from == m_deviceID;
    message.content = MessageContent::text(payload.text);
    message.sourceDevice = payload.deviceName;
    message.viaLAN = viaLAN;
    upsert(message);
    persist();
}

void MacTransferStore::receiveIncomingFile(const QString& id, Timestamp date, const FileMetadata& metadata,
                                           const std::optional<QString>& fileKey,
                                           const std::optional<Timestamp>& expiresAt, bool isExpired,
                                           bool viaLAN, const std::optional<QUrl>& stagedFileURL,
                                           const RoomSession& session) {
    // A message that already has its file is left alone, so a repeated announcement neither
    // fetches again nor clears the local path.
    if (const RoomMessage* existing = findMessage(id); existing && existing->localFileURL)
        return;
    RoomMessage message;
    message.id = id;
    message.timestamp = date;
    message.isMine = metadata.from == m_deviceID;
    message.content = MessageContent::file(metadata);
    message.fileKey = fileKey;
    message.expiresAt = expiresAt;
    message.isExpired = isExpired;
    message.isLoadingFile = !isExpired && (stagedFileURL.has_value() || fileKey.has_value());
    message.sourceDevice = metadata.deviceName;
    message.viaLAN = viaLAN;
    // The message has to be listed before a fetch starts: the tasks begin running at the call, and
    // finishReceivedFile and markLoadingFinished find it by its ID.
    upsert(message);
    persist();

    // Each fetch runs on by itself and touches the store only while it is alive.
    if (stagedFileURL)
        receiveLANFile(id, metadata, *stagedFileURL, session.key);
    else if (!isExpired && fileKey)
        downloadCloudFile(id, *fileKey, metadata);
}

// Returns where the contents ended up. Files from this device go into the store; others go to the
// save folder, with the store as the fallback. The parameters are taken by value because the
// coroutine outlives its caller's variables.
QCoro::Task<MacTransferStore::ReceivedFile> MacTransferStore::writeReceivedFile(ContentWriter writer,
                                                                                QString messageID,
                                                                                FileMetadata metadata,
                                                                                bool isMine) {
    QPointer<MacTransferStore> self(this);
    const bool wantPreview = previewDue(metadata);
    // Builds a job that holds copies of all it needs, so the worker can finish even if the store
    // is destroyed meanwhile.
    const auto place = [writer, wantPreview](QString folder, QString name, bool keepExisting) {
        return [writer, wantPreview, folder, name, keepExisting] {
            ReceivedFile file;
            const QString path = placeFile(folder, name, keepExisting, writer);
            file.url = QUrl::fromLocalFile(path);
            // Read back from what was written: the real size must pass the limit as well.
            if (wantPreview)
                file.preview = FileManager::readRegularFile(path, previewByteLimit);
            return file;
        };
    };
    // All paths are worked out before the first wait, because members may not be read afterwards
    // without checking self.
    const QString stored = storedFileURL(messageID, metadata.name).toLocalFile();
    const QString storedFolder = FilePath::deletingLastComponent(stored);
    const QString storedName = FilePath::lastComponent(stored);
    // Each piece of work is named before it is awaited: a temporary converted inside a co_await
    // expression is destroyed twice by this compiler.
    std::function<ReceivedFile()> intoStore = place(storedFolder, storedName, false);
    if (isMine)
        co_return co_await runDetached(std::move(intoStore));

    const QString saveFolder = m_downloadDirectory.toLocalFile();
    const QString name = cleanedFileName(metadata.name);
    std::exception_ptr saveFailure;
    try {
        // An unusable folder is raised as a save failure, so it takes the same way into the
        // fallback as a failed write.
        if (!usableDownloadDirectory())
            throw FileError::saveFailed(name, EPERM);
        std::function<ReceivedFile()> intoSaveFolder = place(saveFolder, name, true);
        co_return co_await runDetached(std::move(intoSaveFolder));
    } catch (...) {
        if (!isSaveFailure(std::current_exception()))
            throw;
        // Kept for later because C++ allows no co_await inside a handler; the second attempt has
        // to wait until the catch block has ended.
        saveFailure = std::current_exception();
    }
    // The writer runs a second time from the beginning, so it must be repeatable. If this attempt
    // fails too, its exception goes to saveReceivedFile.
    ReceivedFile fallback = co_await runDetached(std::move(intoStore));
    // The file is in place either way; the store has to be alive just for the notice that it was
    // saved elsewhere.
    if (self) {
        QString reason = describe(saveFailure);
        // The reason is set into a longer text, so its own full stop is taken off: "Disk full."
        // becomes "Disk full".
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        setErrorMessage(QCoreApplication::translate("MacTransferStore", savedInsideText)
                            .arg(FilePath::abbreviatingHome(saveFolder), reason));
    }
    co_return fallback;
}

// Returns true once the contents are on disk and the store has handled them, even if the message
// was deleted meanwhile. False means a failure or a store that is gone, and receiveLANFile then
// keeps the upload.
QCoro::Task<bool> MacTransferStore::saveReceivedFile(ContentWriter writer, QString messageID,
                                                     FileMetadata metadata) {
    QPointer<MacTransferStore> self(this);
    std::optional<ReceivedFile> written;
    std::exception_ptr failure;
    try {
        written = co_await writeReceivedFile(writer, messageID, metadata, metadata.from == m_deviceID);
    } catch (...) {
        // Caught here so that the check for a living store comes first for success and failure
        // alike.
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        // A full disk is never silent, whichever way the file came.
        markLoadingFinished(messageID);
        setErrorMessage(describe(failure));
        co_return false;
    }
    finishReceivedFile(messageID, *written);
    co_return true;
}

QCoro::Task<> MacTransferStore::receiveLANFile(QString messageID, FileMetadata metadata,
                                               QUrl encryptedFileURL, QByteArray key) {
    const QString stagedPath = encryptedFileURL.toLocalFile();
    const QString fileIv = metadata.fileIv;
    const QString name = cleanedFileName(metadata.name);
    // The writer holds copies of the path, nonce and key and no pointer to the store, because it
    // runs on a worker.
    ContentWriter writer = [stagedPath, fileIv, key, name](int output) {
        decryptStagedUpload(stagedPath, fileIv, key, output, name);
    };
    // Deleted only once its plaintext is saved: after any failure the phone's upload is still there.
    if (co_await saveReceivedFile(std::move(writer), messageID, metadata))
        FileManager::removeFile(stagedPath);
}

QCoro::Task<> MacTransferStore::downloadCloudFile(QString messageID, QString fileKey, FileMetadata metadata) {
    QPointer<MacTransferStore> self(this);
    // Without a handler no download can start, so the loading state raised by receiveIncomingFile
    // is ended here.
    if (!downloadCloudFileHandler) {
        markLoadingFinished(messageID);
        co_return;
    }
    // The writer is copied for both destinations; the shared buffer serves each copy and stays
    // alive until the last attempt is over.
    auto bytes = std::make_shared<QByteArray>();
    bool downloaded = true;
    try {
        *bytes = co_await downloadCloudFileHandler(fileKey, metadata);
    } catch (...) {
        downloaded = false;
    }
    if (!self)
        co_return;
    if (!downloaded) {
        // A failed download only ends the loading state.
        markLoadingFinished(messageID);
        co_return;
    }
    const QString name = cleanedFileName(metadata.name);
    // The bytes are written just as the handler returned them; no decryption takes place on this
    // route.
    ContentWriter writer = [bytes, name](int output) {
        if (const int error = FileManager::writeAll(output, bytes->constData(), bytes->size()); error != 0)
            throw FileError::saveFailed(name, error);
    };
    co_await saveReceivedFile(std::move(writer), messageID, metadata);
}

void MacTransferStore::finishReceivedFile(const QString& messageID, const ReceivedFile& file) {
    QList<RoomMessage> updated = m_messages;
    const auto message = std::find_if(updated.begin(), updated.end(), [&](const RoomMessage& candidate) {
        return candidate.id == messageID;
    });
    if (message == updated.end()) {
        // Deleted while its file came in: a copy inside the store would belong to no message.
        removeStoredFile(file.url);
        return;
    }
    message->localFileURL = file.url;
    // A missing preview leaves the one the message already has in place.
    if (file.preview)
        message->previewData = file.preview;
    message->isLoadingFile = false;
    // Must come before persist, which writes m_messages and not this working copy.
    setMessages(std::move(updated));
    persist();
}

void MacTransferStore::markLoadingFinished(const QString& messageID) {
    QList<RoomMessage> updated = m_messages;
    const auto message = std::find_if(updated.begin(), updated.end(), [&](const RoomMessage& candidate) {
        return candidate.id == messageID;
    });
    if (message == updated.end())
        return;
    message->isLoadingFile = false;
    // Not persisted, because the loading state is not part of a manifest entry.
    setMessages(std::move(updated));
}
