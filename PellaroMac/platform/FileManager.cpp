#include "platform/FileManager.h"

#include "platform/FilePath.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileManager {

std::optional<QByteArray> readRegularFile(const QString& path, qsizetype limit) {
    const QByteArray native = QFile::encodeName(path);
    const int descriptor = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= limit) {
        // The file may grow between the check and the read: never take more than one byte past the limit.
        QByteArray contents(qsizetype(status.st_size) + 1, Qt::Uninitialized);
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
    while (::stat(QFile::encodeName(current).constData(), &status) != 0) {
        if (errno != ENOENT)
            return errno;
        missing.prepend(current);
        const QString parent = FilePath::deletingLastComponent(current);
        if (parent == current || parent.isEmpty())
            break;
        current = parent;
    }
    if (missing.isEmpty() && !S_ISDIR(status.st_mode))
        return ENOTDIR;
    for (const QString& folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    if (::stat(QFile::encodeName(clean).constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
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
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    return openFolder(FilePath::deletingLastComponent(path));
}

} // namespace FileManager
