/*
 * Reads a file through one open descriptor, so the type check, the size check and the read all
 * concern the same file even if the path is replaced meanwhile.
 */
#include "sync/SyncFiles.h"

#include "platform/FileError.h"
#include "platform/FileManager.h"
#include "relay/RoomConnectionError.h"

#include <QFile>
#include <cerrno>

namespace SyncFiles {

QByteArray readWithin(const QString& path, const QString& name, qint64 limit) {
    FileManager::OpenedFile opened = FileManager::openForReading(path);
    if (opened.error != 0)
        throw FileError::readFailed(name, opened.error);
    if (!opened.isRegular())
        throw FileError::notRegularFile(name);
    if (opened.status.st_size > limit)
        throw RoomConnectionError::fileTooLarge(limit);
    // QFile only borrows the descriptor; opened keeps it.
    QFile file;
    if (!file.open(opened.descriptor.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw FileError::readFailed(name, EIO);
    // The extra byte reveals growth: with a limit of 100, a file grown to 150 yields 101 bytes and
    // is refused.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        throw RoomConnectionError::fileTooLarge(limit);
    // A failed read can also return an empty array, so only the error state tells it from an empty
    // file.
    if (file.error() != QFileDevice::NoError)
        throw FileError::readFailed(name, EIO);
    return bytes;
}

} // namespace SyncFiles
