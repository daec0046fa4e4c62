#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Strict reading of one JSON record. A required key that is missing, null or of another JSON type
// fails the record (ok() turns false and the reader returns an empty value); an optional key that is
// missing or null reads as absent, and one of another type fails the record. Unknown keys are
// ignored.
class JsonReader final {
public:
    explicit JsonReader(const QJsonObject& object) : m_object(object) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

    QString string(const QString& key);
    std::optional<QString> optionalString(const QString& key);
    bool boolean(const QString& key);
    std::optional<bool> optionalBoolean(const QString& key);
    // A JSON number with an integral value that fits 64 bits, read exactly.
    qint64 integer(const QString& key);
    std::optional<qint64> optionalInteger(const QString& key);
    double number(const QString& key);
    std::optional<double> optionalNumber(const QString& key);
    QJsonObject object(const QString& key);
    std::optional<QJsonObject> optionalObject(const QString& key);
    QJsonArray array(const QString& key);
    std::optional<QJsonArray> optionalArray(const QString& key);
    // A JSON array whose elements are all strings.
    QStringList stringList(const QString& key);
    std::optional<QStringList> optionalStringList(const QString& key);

private:
    QJsonObject m_object;
    bool m_ok = true;
};
