/*
 * Sends texts, files and clipboard contents, and also saves copies of files and deletes messages.
 * A file is first copied into the store, then sent from that copy, and listed and persisted once
 * the handler has succeeded; a failed send removes the copy and leaves no message. The ID is made
 * before the send, so the handler and the stored message share it. Because the store can vanish at
 * any wait, the coroutines check a QPointer before using members again, and each path that raises
 * the sending flag lowers it while the store lives.
 */
#include "transfer/MacTransferStore.h"

#include "platform/Detached.h"
#include "platform/FileError.h"
#include "platform/FilePath.h"
#include "platform/MimeTypes.h"
#include "platform/NetworkError.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "relay/CryptoError.h"
#include "relay/KeyDerivationError.h"
#include "relay/RoomConnectionError.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <cerrno>
#include <sys/stat.h>

namespace {

QString translated(const char* text) {
    return QCoreApplication::translate("MacTransferStore", text);
}

// No value for a null image or a failed encoding, so the caller can treat both as having no
// picture.
std::optional<QByteArray> pngOf(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// Writes a whole file through a temporary file beside it: 0600, flushed, then renamed into place.
int writeFileAtomically(const QString& path, const QByteArray& contents) {
    // Made in the target's own folder so that the closing rename stays on one volume and can
    // replace the file in a single step.
    FileManager::TemporaryFile temporary =
        FileManager::createTemporaryFile(FilePath::deletingLastComponent(path));
    if (temporary.error != 0)
        return temporary.error;
    int error = FileManager::writeAll(temporary.descriptor.get(), contents.constData(), contents.size());
    // Each step runs only if the one before it succeeded, so the first error is the one returned,
    // and 0 means the file is in place.
    if (error == 0)
        error = FileManager::syncAndClose(temporary.descriptor);
    if (error == 0)
        error = FileManager::renameReplacing(temporary.path, path);
    if (error != 0)
        FileManager::removeFile(temporary.path);
    return error;
}

// Copies what the opened source holds into a new file in the folder, renamed to the name once whole.
// Runs on a worker. Returns the bytes copied.
qint64 copyIntoFolder(FileManager::OpenedFile& source, const QString& folder, const QString& destination,
                      const QString& name) {
    if (const int error = FileManager::createFolders(folder); error != 0)
        throw FileError::saveFailed(name, error);
    FileManager::TemporaryFile temporary = FileManager::createTemporaryFile(folder);
    if (temporary.error != 0)
        throw FileError::saveFailed(name, temporary.error);
    bool writeFailed = false;
    const qint64 copied =
        FileManager::copyAll(source.descriptor.get(), temporary.descriptor.get(), &writeFailed);
    // A negative count is an error with its sign turned, so -5 gives error 5. Otherwise the count
    // is a length, and flushing decides.
    int error = copied < 0 ? int(-copied) : FileManager::syncAndClose(temporary.descriptor);
    if (error == 0)
        error = FileManager::renameReplacing(temporary.path, destination);
    if (error != 0) {
        FileManager::removeFile(temporary.path);
        // Tells the two sides apart: the source could not be read, or the copy could not be
        // written. A failed flush or rename counts as a save failure.
        if (copied < 0 && !writeFailed)
            throw FileError::readFailed(name, error);
        throw FileError::saveFailed(name, error);
    }
    return copied;
}

// Save As: onto the local file itself nothing happens; a folder is refused; anything else is
// replaced only once the copy is whole.
void saveCopy(const QString& source, const QString& target, const QString& name) {
    FileManager::OpenedFile opened = FileManager::openForReading(source);
    if (opened.error != 0)
        throw FileError::readFailed(name, opened.error);
    if (!opened.isRegular())
        throw FileError::notRegularFile(name);
    const QString targetName = FilePath::lastComponent(target);
    struct stat existing {};
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0) {
        // Device and inode are compared instead of paths, so the same file is recognised under
        // another spelling or through a link. Replacing it with its own copy would gain nothing.
        if (existing.st_dev == opened.status.st_dev && existing.st_ino == opened.status.st_ino)
            return;
        if (S_ISDIR(existing.st_mode))
            throw FileError::saveFailed(targetName, EISDIR);
    }
    copyIntoFolder(opened, FilePath::deletingLastComponent(target), target, targetName);
}

} // namespace

// Needs a pointer that is not null, as rethrowing a null one is undefined; endSend tests for that.
// Handlers are tried in order, so the general std::exception must stay below the kinds that have a
// localized text. Anything else gives an empty string.
QString MacTransferStore::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RoomConnectionError& caught) {
        return caught.localizedDescription();
    } catch (const CryptoError& caught) {
        return caught.localizedDescription();
    } catch (const FileError& caught) {
        return caught.localizedDescription();
    } catch (const NetworkError& caught) {
        return caught.localizedDescription();
    } catch (const KeyDerivationError& caught) {
        return caught.localizedDescription();
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
    }
    return QString();
}

// The common end of a send: a null pointer means success and just lowers the sending flag.
void MacTransferStore::endSend(const std::exception_ptr& error) {
    if (error)
        setErrorMessage(describe(error));
    setIsSending(false);
}

// The pointer leads into m_messages and holds until that list next changes, so it must not be kept
// across a wait. IDs are compared exactly, letter case included.
const RoomMessage* MacTransferStore::findMessage(const QString& id) const {
    for (const RoomMessage& message : m_messages) {
        if (message.id == id)
            return &message;
    }
    return nullptr;
}

QCoro::Task<bool> MacTransferStore::sendText(QString text) {
    const QString trimmed = text.trimmed();
    // Text of nothing but white space is refused before the flag is raised, so nothing has to be
    // undone.
    if (trimmed.isEmpty())
        co_return false;
    if (!sendTextHandler) {
        setErrorMessage(translated(enableSyncText));
        co_return false;
    }
    QPointer<MacTransferStore> self(this);
    const QString id = uuidText(QUuid::createUuid());
    setIsSending(true);
    bool viaLAN = false;
    std::exception_ptr failure;
    try {
        viaLAN = co_await sendTextHandler(id, trimmed);
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the failure is looked at, because reporting one already needs a living store.
    if (!self)
        co_return false;
    if (failure) {
        endSend(failure);
        co_return false;
    }
    // Built after the handler has returned: its time is that of the finished send, and viaLAN is
    // known by now.
    RoomMessage message;
    message.id = id;
    message.timestamp = Timestamp::now();
    message.isMine = true;
    message.content = MessageContent::text(trimmed);
    message.sourceDevice = m_deviceName;
    message.viaLAN = viaLAN;
    // persist writes the current list, so the message has to be in it first.
    upsert(message);
    persist();
    endSend({});
    co_return true;
}

// The source comes already open and is shared with the worker's job, so the descriptor lasts as
// long as the copying does.
QCoro::Task<MacTransferStore::StoredCopy>
MacTransferStore::copyIntoStore(std::shared_ptr<FileManager::OpenedFile> source, QString id, QString name) {
    const QString destination = storedFileURL(id, name).toLocalFile();
    // Named before it is awaited: a temporary converted inside a co_await expression is destroyed
    // twice by this compiler.
    std::function<qint64()> copy = [source, destination, name] {
        return copyIntoFolder(*source, FilePath::deletingLastComponent(destination), destination, name);
    };
    // The count of bytes really copied becomes the file's size from here on, whatever length the
    // source had when it was opened.
    const qint64 copied = co_await runDetached(std::move(copy));
    co_return StoredCopy{QUrl::fromLocalFile(destination), copied};
}

QCoro::Task<> MacTransferStore::sendFile(QUrl url) {
    if (!sendFileHandler) {
        setErrorMessage(translated(enableSyncText));
        co_return;
    }
    QPointer<MacTransferStore> self(this);
    setIsSending(true);
    const QString id = uuidText(QUuid::createUuid());
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    // For a URL that is not a local file the path stays empty, but the name is still taken from it
    // for the error text.
    const QString name = FilePath::lastComponent(url.isLocalFile() ? path : url.path());

    // Opened and checked before anything waits, so what was checked is what gets copied.
    auto source = std::make_shared<FileManager::OpenedFile>(FileManager::openForReading(path));
    if (source->error != 0) {
        endSend(std::make_exception_ptr(FileError::readFailed(name, source->error)));
        co_return;
    }
    if (source->isFolder()) {
        setErrorMessage(translated(foldersNotSupportedText));
        setIsSending(false);
        co_return;
    }
    if (!source->isRegular()) {
        endSend(std::make_exception_ptr(FileError::notRegularFile(name)));
        co_return;
    }
    // The type comes from the extension alone; the contents are not looked at.
    const QString mime = MimeTypes::forExtension(FilePath::extension(name)).value_or(fallbackMimeType);

    std::optional<StoredCopy> copy;
    std::exception_ptr failure;
    try {
        copy = co_await copyIntoStore(source, id, name);
    } catch (...) {
        failure = std::current_exception();
    }
    // The original is no longer needed: from here on everything works from the stored copy.
    source.reset();
    if (!self)
        co_return;
    std::optional<SentFile> sent;
    if (!failure) {
        try {
            // Checked a second time because the handler may have been cleared while the copy was
            // being made; calling an empty one would throw a less telling error.
            if (!sendFileHandler)
                throw RoomConnectionError::disconnected();
            // The copy's address and size are passed, so both agree with each other even if the
            // user changes the original during the send.
            sent = co_await sendFileHandler(id, copy->url, name, mime, copy->size);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
    }
    if (failure) {
        // Nothing of a send that failed stays in the store, the temporary copy included.
        removeStoredFile(storedFileURL(id, name));
        endSend(failure);
        co_return;
    }

    std::optional<QByteArray> preview;
    // Read from the stored copy after the send has succeeded, so a failed send costs no preview.
    // An image that cannot be read is still listed, just without one.
    if (mime.startsWith(imageMimePrefix) && copy->size <= previewByteLimit) {
        const QString copyPath = copy->url.toLocalFile();
        std::function<std::optional<QByteArray>()> read = [copyPath] {
            return FileManager::readRegularFile(copyPath, previewByteLimit);
        };
        preview = co_await runDetached(std::move(read));
        if (!self)
            co_return;
    }
    RoomMessage message;
    message.id = id;
    message.timestamp = Timestamp::now();
    message.isMine = true;
    // The empty field is fileIv: the stored message keeps no nonce, and lanFileIV derives one
    // whenever the file is offered on the LAN.
    message.content =
        MessageContent::file(FileMetadata{name, copy->size, mime, QString(), m_deviceID, m_deviceName});
    message.fileKey = sent->fileKey;
    message.previewData = preview;
    message.localFileURL = copy->url;
    message.sourceDevice = m_deviceName;
    message.viaLAN = sent->viaLAN;
    upsert(message);
    persist();
    setIsSending(false);
}

QCoro::Task<> MacTransferStore::sendFiles(QList<QUrl> urls) {
    QPointer<MacTransferStore> self(this);
    // One file after another, since they share a single sending flag. sendFile reports its own
    // failures, so one bad file does not stop those after it.
    for (const QUrl& url : std::as_const(urls)) {
        if (!self)
            co_return;
        co_await sendFile(url);
    }
}

QCoro::Task<> MacTransferStore::sendCurrentClipboard() {
    QPointer<MacTransferStore> self(this);
    const QList<QUrl> files = m_pasteboard.fileURLs();
    // Files come before an image and an image before text, so a clipboard holding several forms is
    // sent once, as the first that applies.
    if (!files.isEmpty()) {
        co_await sendFiles(files);
        co_return;
    }

    std::optional<QByteArray> png;
    // PNG data is decoded and encoded again, so data that is no picture gives no value and the
    // text below gets its turn. The general image is asked for only when the PNG form is missing
    // or empty.
    if (std::optional<QByteArray> data = m_pasteboard.data(Pasteboard::pngType); data && !data->isEmpty())
        png = pngOf(QImage::fromData(*data));
    else if (std::optional<QImage> image = m_pasteboard.image())
        png = pngOf(*image);
    if (png) {
        const QString name = pasteboardImagePrefix +
                             QString::number(qint64(Timestamp::now().secondsSince1970)) +
                             QStringLiteral(".png");
        // A private folder, never the shared /tmp: the image is the user's content.
        const QString folder = Paths::privateTemporary();
        const QString path = FilePath::appending(folder, name);
        // ensurePrivateFolder answers just yes or no, so EACCES stands in as the error to show.
        int error = Paths::ensurePrivateFolder(folder) ? 0 : EACCES;
        if (error == 0)
            error = writeFileAtomically(path, *png);
        if (error != 0) {
            setErrorMessage(FileError::saveFailed(name, error).localizedDescription());
            co_return;
        }
        co_await sendFile(QUrl::fromLocalFile(path));
        // Has to wait for sendFile, which reads from this path. The store has its own copy by
        // then, so the temporary one goes whether the send succeeded or not.
        FileManager::removeFile(path);
        co_return;
    }

    const std::optional<QString> text = m_pasteboard.string();
    if (text && !text->trimmed().isEmpty())
        co_await sendText(*text);
}

// The message is taken by value because the caller's one may change while the dialog is open.
QCoro::Task<> MacTransferStore::saveFileAs(RoomMessage message) {
    const FileMetadata* file = message.content.fileValue();
    if (!file || !message.localFileURL || !saveLocationProvider)
        co_return;
    const QString name = file->name;
    // The dialog opens in the download folder, or in the home folder if that one does not exist or
    // is not a folder.
    const QString folder = QFileInfo(m_downloadDirectory.toLocalFile()).isDir()
                               ? m_downloadDirectory.toLocalFile()
                               : Paths::home();
    QPointer<MacTransferStore> self(this);
    const std::optional<QString> chosen =
        saveLocationProvider(FilePath::appending(folder, cleanedFileName(name)));
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    // The dialog ran its own event loop: the message may have changed or gone meanwhile.
    const RoomMessage* current = findMessage(message.id);
    if (!current || !current->localFileURL || !current->content.fileValue())
        co_return;
    // Both paths are copied into the job, because the pointer into m_messages may not outlast the
    // coming wait.
    const QString source = current->localFileURL->toLocalFile();
    const QString target = FilePath::standardized(*chosen);
    std::function<bool()> save = [source, target, name] {
        saveCopy(source, target, name);
        return true;
    };
    try {
        co_await runDetached(std::move(save));
    } catch (...) {
        // The copy itself needs no store, so it runs on if the store goes away; then there is just
        // nobody left to show an error to.
        if (self)
            setErrorMessage(describe(std::current_exception()));
    }
}

void MacTransferStore::deleteMessage(const RoomMessage& message) {
    // The local removal does not wait for other devices or need a handler. If the file is still on
    // its way in, finishReceivedFile finds no message and discards the stored copy.
    removeMessage(message.id);
    if (deleteMessageHandler)
        tellDeletions(deleteMessageHandler, QStringList{message.id});
}
