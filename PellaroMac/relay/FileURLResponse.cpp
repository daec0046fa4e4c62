/*
 * Converts the download grant to and from JSON under shared keys. The address passes through the
 * WireJson helpers both ways, since it is held as a QUrl but travels as text.
 */
#include "relay/FileURLResponse.h"

#include "relay/WireJson.h"

namespace {
const QString typeKey = QStringLiteral("type");
const QString reqIdKey = QStringLiteral("reqId");
const QString urlKey = QStringLiteral("url");
} // namespace

QJsonObject FileURLResponse::toJsonObject() const {
    return QJsonObject{{typeKey, type}, {reqIdKey, reqId}, {urlKey, WireJson::urlText(url)}};
}

std::optional<FileURLResponse> FileURLResponse::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    FileURLResponse response;
    response.type = reader.string(typeKey);
    response.reqId = reader.string(reqIdKey);
    response.url = WireJson::webURL(reader, urlKey);
    if (!reader.ok())
        return std::nullopt;
    return response;
}
