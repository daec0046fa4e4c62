#pragma once

#include "platform/Timestamp.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// The typed settings store: one JSON object in a file (normally Paths::defaultsFile()), written
// atomically on each change, so every value keeps its JSON type. Readers are strict: a value of
// another JSON type reads as missing and the caller's default applies.
//
// Several stores may be open on one file (the model, the update checker, the migration): every
// write reloads the file first and changes only its own key, and reads notice a newer file.
class UserDefaults final {
public:
    enum class Access { ReadWrite, ReadOnly };

    explicit UserDefaults(QString filePath, Access access = Access::ReadWrite);
    // The store of this build: Paths::defaultsFile(), read-write.
    static UserDefaults standard();

    QString filePath() const { return m_filePath; }
    bool isReadOnly() const { return m_access == Access::ReadOnly; }

    bool contains(const QString& key) const;
    QStringList keys() const;
    std::optional<QJsonValue> value(const QString& key) const;

    // A Boolean, or a number read as true when non-zero.
    std::optional<bool> boolValue(const QString& key) const;
    // A number (a Boolean reads as 0 or 1; a fraction is truncated toward zero), exact to 64 bits.
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    // A list of strings only; one element of another type makes the whole list missing.
    std::optional<QStringList> stringListValue(const QString& key) const;
    // Stored as {"date": seconds since 1970}.
    std::optional<Timestamp> dateValue(const QString& key) const;

    // Each write returns whether the file now holds the change (always false when read-only).
    bool setValue(const QString& key, const QJsonValue& value);
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool setDate(const QString& key, Timestamp value);
    bool remove(const QString& key);

private:
    void reloadIfChanged() const;
    bool write(const QString& key, const std::optional<QJsonValue>& value);
    void remember(QJsonObject values, qint64 inode, qint64 modificationNs, qint64 size, bool corrupt) const;

    QString m_filePath;
    Access m_access;
    mutable QJsonObject m_values;
    mutable qint64 m_loadedModificationNs = -1;
    mutable qint64 m_loadedSize = -1;
    mutable qint64 m_loadedInode = -1;
    mutable bool m_loadedCorrupt = false;
};
