#pragma once

#include "platform/JsonReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// Reading and writing of the records that travel between devices. Each record offers
// toJsonObject() and a static fromJsonObject() that gives none when the record fails to read;
// these helpers add the text form and the nested parts the records share.
namespace WireJson {

// One JSON object from UTF-8 text; none for text that is not JSON, not UTF-8, or not an object.
std::optional<QJsonObject> parseObject(QByteArrayView json);
// Compact UTF-8 JSON without white space between tokens.
QByteArray compact(const QJsonObject& object);

template <class Record>
std::optional<Record> decode(QByteArrayView json) {
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    return Record::fromJsonObject(*object);
}

template <class Record>
QByteArray encode(const Record& record) {
    return compact(record.toJsonObject());
}

// A required nested record: a failing record fails the reader.
template <class Record>
Record record(JsonReader& reader, const QString& key) {
    const QJsonObject object = reader.object(key);
    if (!reader.ok())
        return {};
    std::optional<Record> value = Record::fromJsonObject(object);
    if (!value) {
        reader.fail();
        return {};
    }
    return std::move(*value);
}

// A list of records that reads only when every element does.
template <class Record>
std::optional<QList<Record>> recordList(const QJsonArray& array) {
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return std::nullopt;
        std::optional<Record> value = Record::fromJsonObject(element.toObject());
        if (!value)
            return std::nullopt;
        records.append(std::move(*value));
    }
    return records;
}

template <class Record>
QList<Record> recordList(JsonReader& reader, const QString& key) {
    const QJsonArray array = reader.array(key);
    if (!reader.ok())
        return {};
    std::optional<QList<Record>> records = recordList<Record>(array);
    if (!records) {
        reader.fail();
        return {};
    }
    return std::move(*records);
}

// Links that peers are sent to: absolute http or https URLs with a host. Anything else, a file or
// javascript URL included, is refused, so a record can never point an upload or download elsewhere.
std::optional<QUrl> parseWebURL(const QString& text);
QUrl webURL(JsonReader& reader, const QString& key);
QString urlText(const QUrl& url);

// A JSON integer from 0 to 65535.
quint16 port(JsonReader& reader, const QString& key);

// Optional values are left out of the object, never written as null.
template <class Value>
void insertOptional(QJsonObject& object, const QString& key, const std::optional<Value>& value) {
    if (value)
        object.insert(key, *value);
}

} // namespace WireJson
