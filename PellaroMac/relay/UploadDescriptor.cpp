/*
 * Turns an upload slot into a JSON object and back, passing its URL through the web-URL rules when
 * reading. A slot is read whole or not at all.
 */
#include "relay/UploadDescriptor.h"

#include "relay/WireJson.h"

namespace {
const QString methodKey = QStringLiteral("method");
const QString urlKey = QStringLiteral("url");
const QString headersKey = QStringLiteral("headers");
} // namespace

QJsonObject UploadDescriptor::toJsonObject() const {
    QJsonObject object{{methodKey, method}, {urlKey, WireJson::urlText(url)}};
    // Headers that are present but empty are written as an empty object, while absent ones leave
    // the key out, so the two stay distinct when read back.
    if (headers) {
        QJsonObject map;
        for (auto header = headers->cbegin(); header != headers->cend(); ++header)
            map.insert(header.key(), header.value());
        object.insert(headersKey, map);
    }
    return object;
}

std::optional<UploadDescriptor> UploadDescriptor::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    UploadDescriptor descriptor;
    descriptor.method = reader.string(methodKey);
    descriptor.url = WireJson::webURL(reader, urlKey);
    if (const std::optional<QJsonObject> map = reader.optionalObject(headersKey)) {
        QMap<QString, QString> headers;
        for (auto header = map->constBegin(); header != map->constEnd(); ++header) {
            // Numbers are not converted to text: a header such as "Content-Length": 5 rejects the
            // whole descriptor.
            if (!header.value().isString())
                return std::nullopt;
            headers.insert(header.key(), header.value().toString());
        }
        descriptor.headers = std::move(headers);
    }
    if (!reader.ok())
        return std::nullopt;
    return descriptor;
}
