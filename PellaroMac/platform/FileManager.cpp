/*
 * Wraps POSIX file calls, reporting failures mostly as errno values rather than exceptions.
 * Reading starts with a non-blocking open followed by fstat on the descriptor, so the checks apply
 * to the very file that is read. The pieces for a safe replacement are meant to be used in order:
 * create a temporary file in the target's folder, fill it, sync and close it, then rename it.
 * Opening or showing items is handed to the desktop through Qt or D-Bus.
 */
#include "platform/FileManager.h"

#include "platform/FileDescriptors.h"
#include "platform/FilePath.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileManager {

std::optional<QByteArray> readRegularFile(const QString& path, qsizetype limit) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= limit) {
        // The file may grow between the check and the read: never take more than one byte past the limit.
        QByteArray contents(qsizetype(status.st_size) + 1, Qt::Uninitialized);
        // The spare byte in the buffer lets an unchanged file end with a zero read, without the
        // buffer growing.
        qsizetype total = 0;
        bool failed = false;
        while (total < contents.size()) {
            const ssize_t count =
                ::read(descriptor, contents.data() + total, size_t(contents.size() - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failed = true;
                break;
            }
            if (count == 0)
                break;
            total += count;
            // A full buffer within the limit means the file is longer than fstat said. With a
            // limit of 10 and a reported size of 4, the buffer goes from 5 to 10 to 11 bytes; an
            // eleventh byte then proves the file too large.
            if (total == contents.size() && total <= limit) {
                contents.resize(qMin<qsizetype>(limit + 1, contents.size() * 2));
            }
        }
        if (!failed && total <= limit) {
            contents.resize(total);
            result = contents;
        }
    }
    ::close(descriptor);
    return result;
}

int createFolders(const QString& path) {
    const QString clean = FilePath::standardized(path);
    if (clean.isEmpty())
        return ENOENT;
    QStringList missing;
    QString current = clean;
    struct stat status {};
    // Climbs to the deepest ancestor that exists, collecting missing folders with parents first.
    // If only /a exists, /a/b/c leaves /a/b and /a/b/c to be made in that order.
    while (::stat(QFile::encodeName(current).constData(), &status) != 0) {
        if (errno != ENOENT)
            return errno;
        missing.prepend(current);
        const QString parent = FilePath::deletingLastComponent(current);
        if (parent == current || parent.isEmpty())
            break;
        current = parent;
    }
    // With nothing missing, status still describes the requested path itself.
    if (missing.isEmpty() && !S_ISDIR(status.st_mode))
        return ENOTDIR;
    // Another process may make the same folder in the meantime, so EEXIST is no failure here. The
    // stat after the loop decides whether a folder really stands at the path.
    for (const QString& folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    if (::stat(QFile::encodeName(clean).constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

FileDescriptor::~FileDescriptor() {
    close();
}

// Closes its own descriptor before taking over the other's. The other is left at -1, so the two
// destructors cannot close the same number twice.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        m_descriptor = other.release();
    }
    return *this;
}

// Hands ownership to the caller, who must close the descriptor from then on.
int FileDescriptor::release() {
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return descriptor;
}

// The number is forgotten even when the close fails: Linux has freed it by then, and a second
// close could hit a descriptor opened since. Closing again returns 0.
int FileDescriptor::close() {
    if (m_descriptor < 0)
        return 0;
    const int result = ::close(m_descriptor);
    m_descriptor = -1;
    return result == 0 ? 0 : errno;
}

OpenedFile openForReading(const QString& path) {
    OpenedFile opened;
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        opened.error = errno;
        // A socket cannot be opened at all; it is still something that is no regular file.
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            opened.status = status;
            opened.error = 0;
        }
        return opened;
    }
    opened.descriptor = FileDescriptor(descriptor);
    // The error is saved before closing, which could overwrite errno.
    if (::fstat(descriptor, &opened.status) != 0) {
        opened.error = errno;
        opened.descriptor.close();
        return opened;
    }
    // Reads of a regular file never block; the flag only served the open.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return opened;
}

// The returned object owns the descriptor but not the name: dropping it closes the file and leaves
// it on disk, so the caller must rename or remove it.
TemporaryFile createTemporaryFile(const QString& folder) {
    TemporaryFile file;
    QByteArray pattern = QFile::encodeName(FilePath::appending(folder, QStringLiteral(".Pellaro-XXXXXX")));
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) {
        file.error = errno;
        return file;
    }
    file.descriptor = FileDescriptor(descriptor);
    // mkostemp() writes the chosen name over the X characters in the buffer, so the path is taken
    // from it only after the call.
    file.path = QFile::decodeName(pattern);
    return file;
}

int writeAll(int descriptor, const char* data, qsizetype size) {
    return FileDescriptors::writeAll(descriptor, QByteArrayView(data, size)) ? 0 : errno;
}

// An error partway returns just the negative errno; bytes already placed in the buffer are then
// not reported.
qint64 readUpTo(int descriptor, char* data, qsizetype size) {
    qsizetype total = 0;
    while (total < size) {
        const ssize_t count = ::read(descriptor, data + total, size_t(size - total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -errno;
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

qint64 copyAll(int from, int to, bool* writeFailed) {
    *writeFailed = false;
    qint64 total = 0;
    // The kernel copies (or shares extents) without the bytes passing through us where it can.
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions. The fallback
        // loop below can therefore carry on where the kernel stopped, with the total so far.
        const ssize_t count = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (count > 0) {
            total += count;
            continue;
        }
        if (count == 0)
            return total;
        if (errno == EINTR)
            continue;
        // These errors can mean that the kernel cannot copy between this pair, EBADF also standing
        // for a target opened for appending. A descriptor that is really bad fails again in the
        // plain loop.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
            break;
        // Which side failed is not told; a full or limited target is by far the likelier.
        *writeFailed = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
        return -errno;
    }
    QByteArray buffer(qsizetype(1) << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = readUpTo(from, buffer.data(), buffer.size());
        // A read error returns with writeFailed still false, which is how the caller tells the two
        // sides apart.
        if (count < 0)
            return count;
        if (count == 0)
            return total;
        if (const int error = writeAll(to, buffer.constData(), qsizetype(count)); error != 0) {
            *writeFailed = true;
            return -error;
        }
        total += count;
    }
}

// The descriptor is closed on both paths, and an fsync error takes precedence over one from the
// close.
int syncAndClose(FileDescriptor& descriptor) {
    if (::fsync(descriptor.get()) != 0) {
        const int error = errno;
        descriptor.close();
        return error;
    }
    return descriptor.close();
}

int renameWithoutReplacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only a missing RENAME_NOREPLACE leads to the fallback; EEXIST and other errors are final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails on an existing name as well.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

// The name switches in one step, so others see either the old file or the new one. Across file
// systems it fails with EXDEV, which is why a temporary file belongs in the target's folder.
int renameReplacing(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0
                                                                                                    : errno;
}

void removeFile(const QString& path) {
    ::unlink(QFile::encodeName(path).constData());
}

bool openFolder(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openFile(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool showItem(const QString& path) {
    // The file managers' shared interface selects the item in its folder; without one running or
    // activatable, the folder alone opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Blocks the calling thread for up to three seconds; an error or a timeout leads to the folder
    // instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return openFolder(FilePath::deletingLastComponent(path));
}

} // namespace FileManager
