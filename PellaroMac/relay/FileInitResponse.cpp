/*
 * Converts the upload grant to and from JSON, with the nested upload descriptor handled by its own
 * type. Writing and reading share the key constants, so the two directions cannot drift apart in
 * spelling.
 */
#include "relay/FileInitResponse.h"

#include "relay/WireJson.h"

namespace {
const QString typeKey = QStringLiteral("type");
const QString reqIdKey = QStringLiteral("reqId");
const QString keyKey = QStringLiteral("key");
const QString uploadKey = QStringLiteral("upload");
const QString maxBytesKey = QStringLiteral("maxBytes");
} // namespace

QJsonObject FileInitResponse::toJsonObject() const {
    return QJsonObject{{typeKey, type},
                       {reqIdKey, reqId},
                       {keyKey, key},
                       {uploadKey, upload.toJsonObject()},
                       {maxBytesKey, maxBytes}};
}

std::optional<FileInitResponse> FileInitResponse::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    FileInitResponse response;
    response.type = reader.string(typeKey);
    response.reqId = reader.string(reqIdKey);
    response.key = reader.string(keyKey);
    response.upload = WireJson::record<UploadDescriptor>(reader, uploadKey);
    response.maxBytes = reader.integer(maxBytesKey);
    // Checked once, after all the reads, so a field added later has to be read above this line.
    if (!reader.ok())
        return std::nullopt;
    return response;
}
