#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>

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

// An open file descriptor, closed when the last owner lets go of it.
class FileDescriptor final {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : m_descriptor(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }
    int release();
    // Closes now; the errno of a failed close, else 0.
    int close();

private:
    int m_descriptor = -1;
};

// A file opened for reading without blocking (a FIFO or a device never stalls the open), with what
// fstat says of it: what was checked is what the descriptor reads.
struct OpenedFile {
    FileDescriptor descriptor;
    struct stat status {};
    // 0, or the errno of a failed open or fstat (the descriptor is then closed). A socket, which
    // cannot be opened, has no descriptor but its status and no error.
    int error = 0;

    bool isRegular() const { return error == 0 && S_ISREG(status.st_mode); }
    bool isFolder() const { return error == 0 && S_ISDIR(status.st_mode); }
};
OpenedFile openForReading(const QString& path);

// A new empty file, 0600, with a hidden name in the folder, for content that is renamed into place
// once it is whole.
struct TemporaryFile {
    FileDescriptor descriptor;
    QString path;
    int error = 0;
};
TemporaryFile createTemporaryFile(const QString& folder);

// Copies from the descriptor's position to its end; returns the bytes copied, or -errno; `writeFailed`
// is set when the failure was on the writing side.
qint64 copyAll(int from, int to, bool* writeFailed);
// Writes all of the bytes; 0 or the errno.
int writeAll(int descriptor, const char* data, qsizetype size);
// Reads up to `size` bytes, fewer only at the end of the file; the count or -errno.
qint64 readUpTo(int descriptor, char* data, qsizetype size);

// Flushes a written file to the disk and closes it; 0 or the errno.
int syncAndClose(FileDescriptor& descriptor);
// Renames without ever replacing what is at the target: EEXIST when something is there.
int renameWithoutReplacing(const QString& from, const QString& to);
// Renames over whatever file is at the target; 0 or the errno.
int renameReplacing(const QString& from, const QString& to);
// Removes a file (never a folder), ignoring a missing one.
void removeFile(const QString& path);

// Shows the folder in the desktop's file manager. Whether the request went out is reported; what
// the file manager does with it is not.
bool openFolder(const QString& path);

// Opens the file with the desktop's application for its type.
bool openFile(const QString& path);
// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1.ShowItems),
// else opens the folder that holds it.
bool showItem(const QString& path);

} // namespace FileManager
