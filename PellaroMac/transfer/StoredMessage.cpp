/*
 * Converts a manifest entry to a JSON object and back, with one set of key constants serving both
 * directions so that a written key is the key looked up on reading. A read asks one JsonReader for
 * all the fields and checks it once at the end, so a bad entry gives nothing instead of a
 * half-filled one.
 */
#include "transfer/StoredMessage.h"

#include "platform/JsonReader.h"
#include "relay/WireJson.h"

namespace {
// These strings are the stored format. After renaming a required key, entries written before are
// rejected; after renaming an optional one, its old values are read as absent.
const QString idKey = QStringLiteral("id");
const QString timestampKey = QStringLiteral("timestamp");
const QString isMineKey = QStringLiteral("isMine");
const QString textKey = QStringLiteral("text");
const QString fileNameKey = QStringLiteral("fileName");
const QString fileSizeKey = QStringLiteral("fileSize");
const QString fileMimeKey = QStringLiteral("fileMime");
const QString fileKeyKey = QStringLiteral("fileKey");
const QString relativeFilePathKey = QStringLiteral("relativeFilePath");
const QString absoluteFilePathKey = QStringLiteral("absoluteFilePath");
const QString sourceDeviceKey = QStringLiteral("sourceDevice");
const QString viaLANKey = QStringLiteral("viaLAN");
} // namespace

QJsonObject StoredMessage::toJsonObject() const {
    QJsonObject object{{idKey, id}, {timestampKey, timestamp}, {isMineKey, isMine}};
    WireJson::insertOptional(object, textKey, text);
    WireJson::insertOptional(object, fileNameKey, fileName);
    WireJson::insertOptional(object, fileSizeKey, fileSize);
    WireJson::insertOptional(object, fileMimeKey, fileMime);
    WireJson::insertOptional(object, fileKeyKey, fileKey);
    WireJson::insertOptional(object, relativeFilePathKey, relativeFilePath);
    WireJson::insertOptional(object, absoluteFilePathKey, absoluteFilePath);
    WireJson::insertOptional(object, sourceDeviceKey, sourceDevice);
    // Written even when false, since fromJsonObject reads it with boolean and not with one of the
    // optional readers.
    object.insert(viaLANKey, viaLAN);
    return object;
}

std::optional<StoredMessage> StoredMessage::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    StoredMessage entry;
    entry.id = reader.string(idKey);
    entry.timestamp = reader.number(timestampKey);
    entry.isMine = reader.boolean(isMineKey);
    entry.text = reader.optionalString(textKey);
    entry.fileName = reader.optionalString(fileNameKey);
    entry.fileSize = reader.optionalInteger(fileSizeKey);
    entry.fileMime = reader.optionalString(fileMimeKey);
    entry.fileKey = reader.optionalString(fileKeyKey);
    entry.relativeFilePath = reader.optionalString(relativeFilePathKey);
    entry.absoluteFilePath = reader.optionalString(absoluteFilePathKey);
    entry.sourceDevice = reader.optionalString(sourceDeviceKey);
    entry.viaLAN = reader.boolean(viaLANKey);
    // The reader is asked only here, after the last field, so the partly filled entry never leaves
    // this function.
    if (!reader.ok())
        return std::nullopt;
    return entry;
}
