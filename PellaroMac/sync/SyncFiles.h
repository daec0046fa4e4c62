#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace SyncFiles {

// The whole regular file at the path when it holds at most `limit` bytes. Its size is looked at
// before a byte is read, and no more than the limit is read if it grows meanwhile. Throws
// RoomConnectionError::fileTooLarge with the limit for a larger file, and FileError, naming the file
// as `name`, for one that cannot be read or is no regular file.
QByteArray readWithin(const QString& path, const QString& name, qint64 limit);

} // namespace SyncFiles
