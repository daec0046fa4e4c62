/*
 * Converts file metadata to and from JSON with one set of keys for both directions. Five fields
 * are required; the device name alone may be missing, and a failed read of a field rejects the
 * whole record.
 */
#include "relay/FileMetadata.h"

#include "relay/WireJson.h"

namespace {
const QString nameKey = QStringLiteral("name");
const QString sizeKey = QStringLiteral("size");
const QString mimeKey = QStringLiteral("mime");
const QString fileIvKey = QStringLiteral("fileIv");
const QString fromKey = QStringLiteral("from");
const QString deviceNameKey = QStringLiteral("deviceName");
} // namespace

QJsonObject FileMetadata::toJsonObject() const {
    QJsonObject object{
        {nameKey, name}, {sizeKey, size}, {mimeKey, mime}, {fileIvKey, fileIv}, {fromKey, from}};
    // Kept out of the initialiser above because deviceName may hold no value.
    WireJson::insertOptional(object, deviceNameKey, deviceName);
    return object;
}

std::optional<FileMetadata> FileMetadata::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    FileMetadata metadata;
    metadata.name = reader.string(nameKey);
    metadata.size = reader.integer(sizeKey);
    metadata.mime = reader.string(mimeKey);
    metadata.fileIv = reader.string(fileIvKey);
    metadata.from = reader.string(fromKey);
    metadata.deviceName = reader.optionalString(deviceNameKey);
    if (!reader.ok())
        return std::nullopt;
    return metadata;
}
