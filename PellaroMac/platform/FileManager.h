#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// File work on paths that may come from outside: nothing here blocks on a FIFO or a device, follows
// a name into a folder it should not, or reads more than asked.
namespace FileManager {

// Reads a whole regular file of at most `limit` bytes. The file is opened without blocking and
// checked on its descriptor before a byte is read, so a FIFO, a device or a file larger than the
// limit gives none instead of stalling or filling memory.
std::optional<QByteArray> readRegularFile(const QString& path, qsizetype limit);

// Creates the folder and any missing parents; every folder made here is 0700, and the mode of one
// that exists already is left as it is. Returns 0, or the errno of the step that failed (ENOTDIR
// when something other than a folder stands at the path).
int createFolders(const QString& path);

// Shows the folder in the desktop's file manager. Whether the request went out is reported; what
// the file manager does with it is not.
bool openFolder(const QString& path);

// Opens the file with the desktop's application for its type.
bool openFile(const QString& path);
// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems),
// else opens the folder that holds it.
bool showItem(const QString& path);

} // namespace FileManager
