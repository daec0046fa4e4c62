#include "platform/UserDefaults.h"

#include "platform/JsonReader.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace {

constexpr auto kDateKey = "date";
constexpr auto kCorruptSuffix = ".corrupt";
constexpr qint64 kUnknown = -2;

// What identifies one version of the file: an atomic write makes a new inode, and size and
// nanosecond modification time catch the rest. A missing file is all -1, as nothing loaded yet;
// kUnknown matches no file, so the next read loads it again.
struct FileStamp {
    qint64 inode = -1;
    qint64 modificationNs = -1;
    qint64 size = -1;
};

FileStamp stampOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return FileStamp{static_cast<qint64>(status.st_ino),
                     static_cast<qint64>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                     static_cast<qint64>(status.st_size)};
}

enum class Contents { Missing, Object, Corrupt, Unreadable };

struct LoadedFile {
    Contents contents = Contents::Missing;
    QJsonObject values;
    QByteArray bytes;
    FileStamp stamp;
};

// File times tick coarsely (a few milliseconds on ext4, seconds elsewhere), so a second write of
// the same size soon after the first can keep inode number, time and size alike. A stamp this
// young is not trusted: such a file is read again on the next access.
constexpr qint64 kTrustedStampAgeNs = 2'000'000'000;

FileStamp trustedStamp(const FileStamp& stamp) {
    if (stamp.modificationNs < 0)
        return stamp;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 nowNs = static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    if (nowNs - stamp.modificationNs < kTrustedStampAgeNs)
        return FileStamp{kUnknown, kUnknown, kUnknown};
    return stamp;
}

LoadedFile loadFile(const QString& path) {
    LoadedFile loaded;
    // Stamp first: a change that lands while we read gives a newer stamp, so the next read reloads.
    loaded.stamp = trustedStamp(stampOf(path));
    QFile file(path);
    if (!file.exists())
        return loaded;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.contents = Contents::Unreadable;
        return loaded;
    }
    loaded.bytes = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(loaded.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        loaded.contents = Contents::Corrupt;
        return loaded;
    }
    loaded.contents = Contents::Object;
    loaded.values = document.object();
    return loaded;
}

std::optional<double> numberOf(const QJsonValue& value) {
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isDouble())
        return value.toDouble();
    return std::nullopt;
}

} // namespace

UserDefaults::UserDefaults(QString filePath, Access access)
    : m_filePath(std::move(filePath)), m_access(access) {}

UserDefaults UserDefaults::standard() {
    return UserDefaults(Paths::defaultsFile());
}

void UserDefaults::reloadIfChanged() const {
    const FileStamp stamp = stampOf(m_filePath);
    if (stamp.inode == m_loadedInode && stamp.modificationNs == m_loadedModificationNs &&
        stamp.size == m_loadedSize)
        return;
    LoadedFile loaded = loadFile(m_filePath);
    if (loaded.contents == Contents::Corrupt && !m_loadedCorrupt)
        qCWarning(logApplication) << "the settings file is not valid JSON and reads as empty:" << m_filePath;
    remember(std::move(loaded.values), loaded.stamp.inode, loaded.stamp.modificationNs, loaded.stamp.size,
             loaded.contents == Contents::Corrupt);
}

void UserDefaults::remember(QJsonObject values, qint64 inode, qint64 modificationNs, qint64 size,
                            bool corrupt) const {
    m_values = std::move(values);
    m_loadedInode = inode;
    m_loadedModificationNs = modificationNs;
    m_loadedSize = size;
    m_loadedCorrupt = corrupt;
}

bool UserDefaults::contains(const QString& key) const {
    reloadIfChanged();
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const {
    reloadIfChanged();
    return m_values.keys();
}

std::optional<QJsonValue> UserDefaults::value(const QString& key) const {
    reloadIfChanged();
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const {
    const std::optional<double> number = doubleValue(key);
    return number ? std::optional<bool>(*number != 0.0) : std::nullopt;
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored)
        return std::nullopt;
    if (stored->isBool())
        return stored->toBool() ? 1 : 0;
    if (!stored->isDouble())
        return std::nullopt;
    JsonReader reader(m_values);
    if (const auto exact = reader.optionalInteger(key); reader.ok())
        return exact;
    // A fraction, truncated toward zero, as long as the whole part fits.
    const double truncated = std::trunc(stored->toDouble());
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<qint64>(truncated);
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    const auto stored = value(key);
    return stored ? numberOf(*stored) : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored || !stored->isString())
        return std::nullopt;
    return stored->toString();
}

std::optional<QStringList> UserDefaults::stringListValue(const QString& key) const {
    reloadIfChanged();
    JsonReader reader(m_values);
    const auto strings = reader.optionalStringList(key);
    return reader.ok() ? strings : std::nullopt;
}

std::optional<Timestamp> UserDefaults::dateValue(const QString& key) const {
    const auto stored = value(key);
    if (!stored || !stored->isObject())
        return std::nullopt;
    const QJsonValue seconds = stored->toObject().value(QLatin1String(kDateKey));
    if (!seconds.isDouble())
        return std::nullopt;
    return Timestamp::fromSecondsSince1970(seconds.toDouble());
}

bool UserDefaults::setValue(const QString& key, const QJsonValue& value) {
    // JSON has no place for these: Qt would write them as null and the change would be lost.
    if (value.isUndefined() || (value.isDouble() && !std::isfinite(value.toDouble())))
        return false;
    return write(key, value);
}

bool UserDefaults::setBool(const QString& key, bool value) {
    return setValue(key, QJsonValue(value));
}
bool UserDefaults::setInteger(const QString& key, qint64 value) {
    return setValue(key, QJsonValue(value));
}
bool UserDefaults::setDouble(const QString& key, double value) {
    return setValue(key, QJsonValue(value));
}
bool UserDefaults::setString(const QString& key, const QString& value) {
    return setValue(key, QJsonValue(value));
}
bool UserDefaults::setStringList(const QString& key, const QStringList& value) {
    return setValue(key, QJsonArray::fromStringList(value));
}
bool UserDefaults::setDate(const QString& key, Timestamp value) {
    if (!std::isfinite(value.secondsSince1970))
        return false;
    return setValue(key, QJsonObject{{QLatin1String(kDateKey), value.secondsSince1970}});
}
bool UserDefaults::remove(const QString& key) {
    return write(key, std::nullopt);
}

bool UserDefaults::write(const QString& key, const std::optional<QJsonValue>& value) {
    if (isReadOnly())
        return false;
    // Another store may have written since we last looked: start from the file as it is now.
    LoadedFile loaded = loadFile(m_filePath);
    if (loaded.contents == Contents::Unreadable) {
        // Writing now would replace settings we cannot see.
        qCWarning(logApplication) << "the settings file cannot be read, so it is left as it is:"
                                  << m_filePath;
        return false;
    }
    if (loaded.contents == Contents::Corrupt) {
        // Keep what the user had before our write replaces it.
        if (!Paths::writePrivateFileAtomically(m_filePath + QLatin1String(kCorruptSuffix), loaded.bytes)) {
            qCWarning(logApplication) << "the invalid settings file could not be kept aside:" << m_filePath;
            return false;
        }
        qCWarning(logApplication) << "kept the invalid settings file aside as"
                                  << m_filePath + QLatin1String(kCorruptSuffix);
    }

    QJsonObject values = loaded.values;
    if (!value && !values.contains(key) && loaded.contents != Contents::Corrupt) {
        remember(std::move(values), loaded.stamp.inode, loaded.stamp.modificationNs, loaded.stamp.size,
                 false);
        return true;
    }
    if (value)
        values.insert(key, *value);
    else
        values.remove(key);

    const bool written =
        Paths::ensurePrivateFolder(QFileInfo(m_filePath).absolutePath()) &&
        Paths::writePrivateFileAtomically(m_filePath, QJsonDocument(values).toJson(QJsonDocument::Indented));
    if (!written) {
        qCWarning(logApplication) << "could not write the settings file:" << m_filePath;
        return false;
    }
    // Another store may write right after us, before we could stamp our own file: leave the stamp
    // unknown, so the next read loads the file again.
    remember(std::move(values), kUnknown, kUnknown, kUnknown, false);
    return true;
}
