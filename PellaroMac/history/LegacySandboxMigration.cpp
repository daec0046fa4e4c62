#include "history/LegacySandboxMigration.h"

#include "history/LegacySandboxMigrationError.h"
#include "platform/FileDescriptors.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace LegacySandboxMigration {

namespace {

using Kind = LegacySandboxMigrationError::Kind;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// For calls that may fail without setting errno (something other than a folder in the way).
QString systemTextOr(int error, const char* fallback) {
    return error != 0 ? systemText(error) : QString::fromUtf8(fallback);
}

// Follows links, as a user would expect of "is there a file here".
bool exists(const QString& path) {
    struct stat status {};
    return ::stat(native(path).constData(), &status) == 0;
}

bool isRegularFile(const QString& path) {
    struct stat status {};
    return ::stat(native(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).path();
}

// Only files are removed: anything else in the way is an error, never something to delete.
void removeIfPresent(const QString& path) {
    if (::unlink(native(path).constData()) != 0 && errno != ENOENT)
        throw LegacySandboxMigrationError(Kind::removeFailed, path, systemText(errno));
}

void syncDescriptor(int descriptor, const QString& path) {
    if (::fsync(descriptor) != 0) {
        const int error = errno;
        ::close(descriptor);
        throw LegacySandboxMigrationError(Kind::syncFailed, path, systemText(error));
    }
    ::close(descriptor);
}

void syncPath(const QString& path, int flags) {
    const int descriptor = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    if (descriptor < 0)
        throw LegacySandboxMigrationError(Kind::syncFailed, path, systemText(errno));
    syncDescriptor(descriptor, path);
}

void syncFile(const QString& path) {
    syncPath(path, 0);
}

// A rename is only durable once the folder that holds the name is on disk.
void syncFolder(const QString& path) {
    syncPath(path, O_DIRECTORY);
}

void moveReplacing(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw LegacySandboxMigrationError(Kind::moveFailed, from, systemText(errno), to);
}

// Streams the file in chunks (a history can be far larger than memory should hold) into a new
// private file, synced before it returns.
void copyStreaming(const QString& from, const QString& to) {
    const auto fail = [&](int error, int source, int destination) {
        if (source >= 0)
            ::close(source);
        if (destination >= 0) {
            ::close(destination);
            ::unlink(native(to).constData());
        }
        throw LegacySandboxMigrationError(Kind::copyFailed, from, systemText(error), to);
    };
    const int source = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        fail(errno, -1, -1);
    const int destination =
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (destination < 0)
        fail(errno, source, -1);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(source, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            fail(errno, source, destination);
        if (count == 0)
            break;
        if (!FileDescriptors::writeAll(destination, QByteArrayView(buffer.data(), count)))
            fail(errno, source, destination);
    }
    ::close(source);
    if (::fsync(destination) != 0)
        fail(errno, -1, destination);
    if (::close(destination) != 0) {
        const int error = errno;
        ::unlink(native(to).constData());
        throw LegacySandboxMigrationError(Kind::copyFailed, from, systemText(error), to);
    }
}

// Copies under a partial name first, so a stop part-way never leaves an incomplete file under the
// final name (an incomplete backup would otherwise be kept for good).
void copyDurably(const QString& from, const QString& to) {
    const QString partial = to + partialSuffix;
    removeIfPresent(partial);
    copyStreaming(from, partial);
    moveReplacing(partial, to);
    syncFolder(folderOf(to));
}

// Folds the copy's log into the copy itself, so one file carries the whole history and nothing
// depends on a log file travelling with it. Opening it also proves it is a database at all.
void checkpointIntoOneFile(const QString& path) {
    sqlite3* database = nullptr;
    const auto fail = [&](const QString& reason) {
        sqlite3_close(database);
        throw LegacySandboxMigrationError(Kind::databaseUnreadable, path, reason);
    };
    if (sqlite3_open_v2(native(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(QString::fromUtf8(database ? sqlite3_errmsg(database) : "out of memory"));
    if (sqlite3_exec(database, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(database)));
    int logFrames = 0;
    int checkpointedFrames = 0;
    if (sqlite3_wal_checkpoint_v2(database, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                  &checkpointedFrames) != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(database)));
    if (sqlite3_close(database) != SQLITE_OK)
        throw LegacySandboxMigrationError(Kind::databaseUnreadable, path, QStringLiteral("close failed"));
    // After a complete checkpoint these hold nothing; SQLite normally removes them on close.
    removeIfPresent(path + walSuffix);
    removeIfPresent(path + sharedMemorySuffix);
}

FileTime laterOfDatabaseAndLog(const QString& database) {
    const FileTime distantPast = FileTime::min();
    return std::max(modificationDate(database).value_or(distantPast),
                    modificationDate(database + walSuffix).value_or(distantPast));
}

void copyLegacyPreferences(const QString& legacyRoot) {
    const QString file = legacyRoot + QLatin1Char('/') + legacyPreferencesPath;
    if (!isRegularFile(file))
        return;
    // Read-only: nothing inside the legacy container is ever written. A file that does not hold a
    // JSON object reads as empty, so its preferences are skipped.
    const UserDefaults legacy(file, UserDefaults::Access::ReadOnly);
    UserDefaults current = UserDefaults::standard();
    for (const QString& key : legacyPreferenceKeys) {
        const std::optional<QJsonValue> value = legacy.value(key);
        if (!value || value->isNull() || value->isUndefined())
            continue;
        if (!current.setValue(key, *value))
            throw LegacySandboxMigrationError(Kind::preferenceNotStored, current.filePath(), key);
    }
}

void setFlag(UserDefaults& defaults) {
    if (!defaults.setBool(flagKey, true))
        throw LegacySandboxMigrationError(Kind::preferenceNotStored, defaults.filePath(), flagKey);
}

void logFailure(const QString& description) {
    qCWarning(logMigration).noquote() << failureLogPrefix + description;
}

} // namespace

std::optional<FileTime> modificationDate(const QString& path) {
    struct stat status {};
    if (::stat(native(path).constData(), &status) != 0)
        return std::nullopt;
    return FileTime(std::chrono::seconds(status.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(status.st_mtim.tv_nsec));
}

bool legacyDatabaseIsNewer(const QString& legacyDatabase, const QString& currentDatabase) {
    if (!exists(currentDatabase))
        return true;
    return laterOfDatabaseAndLog(legacyDatabase) > laterOfDatabaseAndLog(currentDatabase);
}

void replaceDatabase(const QString& legacyDatabase, const QString& currentDatabase) {
    const QString folder = folderOf(currentDatabase);
    const QString temporaryCopy = folder + QLatin1Char('/') + temporaryCopyFileName;
    const QString partialCopy = temporaryCopy + partialSuffix;
    for (const QString& leftover : {temporaryCopy, temporaryCopy + walSuffix, partialCopy,
                                    partialCopy + walSuffix, partialCopy + sharedMemorySuffix})
        removeIfPresent(leftover);

    try {
        copyStreaming(legacyDatabase, partialCopy);
        if (exists(legacyDatabase + walSuffix))
            copyStreaming(legacyDatabase + walSuffix, partialCopy + walSuffix);
        checkpointIntoOneFile(partialCopy);
        syncFile(partialCopy);
    } catch (const LegacySandboxMigrationError&) {
        // A copy that cannot be used (the legacy file may not even be a database) takes no room
        // until the next attempt.
        for (const QString& suffix : {QString(), walSuffix, sharedMemorySuffix})
            ::unlink(native(partialCopy + suffix).constData());
        throw;
    }
    // From here on the temporary copy is whole: a later start finishes the replacement from it.
    moveReplacing(partialCopy, temporaryCopy);
    syncFolder(folder);

    finishReplacement(currentDatabase);
}

void finishReplacement(const QString& currentDatabase) {
    const QString folder = folderOf(currentDatabase);
    const QString temporaryCopy = folder + QLatin1Char('/') + temporaryCopyFileName;
    const QString backup = folder + QLatin1Char('/') + backupFileName;
    const QString currentLog = currentDatabase + walSuffix;

    if (exists(currentDatabase) && !exists(backup)) {
        // The log first: the backup counts as made once its database file exists.
        if (exists(currentLog))
            copyDurably(currentLog, backup + walSuffix);
        else
            removeIfPresent(backup + walSuffix);
        copyDurably(currentDatabase, backup);
    }
    // SQLite would replay a stale log of the old database into the new file.
    removeIfPresent(currentLog);
    removeIfPresent(currentDatabase + sharedMemorySuffix);
    moveReplacing(temporaryCopy, currentDatabase);
    syncFolder(folder);
}

void migrateLegacySandboxData(const QString& legacyRoot, const QString& applicationSupport) {
    const QString supportFolder = applicationSupport + QStringLiteral("/Pellaro");
    errno = 0;
    if (!Paths::ensurePrivateFolder(supportFolder))
        throw LegacySandboxMigrationError(Kind::folderUnavailable, supportFolder,
                                          systemTextOr(errno, "not a private folder"));

    const QString currentDatabase = supportFolder + QLatin1Char('/') + databaseFileName;
    const QString legacyDatabase = legacyRoot + QLatin1Char('/') + legacyDatabasePath;
    if (isRegularFile(supportFolder + QLatin1Char('/') + temporaryCopyFileName))
        finishReplacement(currentDatabase);
    else if (exists(legacyDatabase) && legacyDatabaseIsNewer(legacyDatabase, currentDatabase))
        replaceDatabase(legacyDatabase, currentDatabase);

    copyLegacyPreferences(legacyRoot);
}

void migrateIfNeeded(const QProcessEnvironment& environment, const QStringList& arguments) {
    if (environment.contains(testEnvironmentVariable))
        return;
    if (arguments.contains(skipArgument))
        return;
    UserDefaults defaults = UserDefaults::standard();
    if (defaults.boolValue(flagKey).value_or(false))
        return;

    try {
        const QString legacyRoot = Paths::legacyContainer();
        // A whole temporary copy may hold the only copy of the legacy data left; finish it even
        // when the container has gone since.
        const bool replacementPending =
            isRegularFile(Paths::applicationSupport() + QLatin1Char('/') + temporaryCopyFileName);
        if (!exists(legacyRoot) && !replacementPending) {
            setFlag(defaults);
            return;
        }
        const QString applicationSupport = Paths::dataHome();
        errno = 0;
        if (!QDir().mkpath(applicationSupport))
            throw LegacySandboxMigrationError(Kind::folderUnavailable, applicationSupport,
                                              systemTextOr(errno, "not a folder"));
        migrateLegacySandboxData(legacyRoot, applicationSupport);
        setFlag(defaults);
    } catch (const LegacySandboxMigrationError& error) {
        logFailure(error.localizedDescription());
    } catch (const std::exception& error) {
        logFailure(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace LegacySandboxMigration
