/*
 * Works out the folders the program uses and provides file operations that keep data private and
 * durable. Locations build on each other: an absolute environment value wins, otherwise a fallback
 * under home() applies. The location functions only compute strings; ensurePrivateFolder() creates
 * folders. The file operations report failure as false.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

namespace {

QString absoluteFromEnvironment(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    // An unset, empty or relative value gives an empty string, which callers take as "not set".
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString homeRelative(const char* variable, const char* fallback) {
    const QString value = absoluteFromEnvironment(variable);
    // With HOME=/home/u and XDG_CACHE_HOME unset or relative, cacheHome() is /home/u/.cache.
    return value.isEmpty() ? home() + QLatin1Char('/') + QLatin1String(fallback) : value;
}

} // namespace

QString home() {
    const QString value = absoluteFromEnvironment("HOME");
    return value.isEmpty() ? QDir::homePath() : value;
}

QString configHome() {
    return homeRelative("XDG_CONFIG_HOME", ".config");
}
QString dataHome() {
    return homeRelative("XDG_DATA_HOME", ".local/share");
}
QString cacheHome() {
    return homeRelative("XDG_CACHE_HOME", ".cache");
}
QString runtimeHome() {
    // Has no fallback, so callers must handle an empty result, as privateTemporary() does.
    return absoluteFromEnvironment("XDG_RUNTIME_DIR");
}

QString applicationSupport() {
    return dataHome() + QStringLiteral("/Pellaro");
}
QString configFolder() {
    return configHome() + QStringLiteral("/Pellaro");
}
QString defaultsFile() {
    return configFolder() + QStringLiteral("/defaults.json");
}

QString downloads() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return location.isEmpty() ? home() + QStringLiteral("/Downloads") : location;
}

QString privateTemporary() {
    const QString runtime = runtimeHome();
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/Pellaro");
    return cacheHome() + QStringLiteral("/Pellaro/tmp");
}

QString legacyContainer() {
    return home() + QStringLiteral("/.var/app/com.brisden.pellaro.mac");
}

bool ensurePrivateFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Create the missing parts one by one, so each folder this call makes is 0700 from the start.
    QStringList missing;
    QString current = clean;
    // Walks up to the nearest existing ancestor, prepending so parents come first: for /a/b/c with
    // only /a present, missing is /a/b, /a/b/c.
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : missing) {
        const QByteArray native = QFile::encodeName(folder);
        // EEXIST is accepted because another process may have made the folder since the check.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    const QByteArray native = QFile::encodeName(clean);
    struct stat status {};
    // lstat() does not follow a final symbolic link, so a link fails here even when it points to a
    // folder.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // Corrects the last folder's mode if it existed already, say with 0755; existing parents keep
    // theirs.
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

bool makeFilePrivate(const QString& path) {
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
    // The kernel checks and renames in one step, so an existing target makes this fail and stays
    // intact.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                       QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0;
}

bool syncFolder(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // Syncing a folder makes its entries durable, such as a file just renamed into it.
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

bool writePrivateFileAtomically(const QString& path, const QByteArray& contents) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Narrowed before the contents are written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(contents) != contents.size())
        return false;
    if (!file.flush() || ::fsync(file.handle()) != 0)
        return false;
    // Until commit() renames the temporary file into place, an early return leaves the old file
    // untouched.
    return file.commit();
}

} // namespace Paths
