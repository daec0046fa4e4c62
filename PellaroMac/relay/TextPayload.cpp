/*
 * Converts a text payload to and from its JSON object, where the device name alone may be absent.
 */
#include "relay/TextPayload.h"

#include "relay/WireJson.h"

namespace {
const QString textKey = QStringLiteral("text");
const QString fromKey = QStringLiteral("from");
const QString deviceNameKey = QStringLiteral("deviceName");
} // namespace

QJsonObject TextPayload::toJsonObject() const {
    QJsonObject object{{textKey, text}, {fromKey, from}};
    WireJson::insertOptional(object, deviceNameKey, deviceName);
    return object;
}

std::optional<TextPayload> TextPayload::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    TextPayload payload;
    payload.text = reader.string(textKey);
    payload.from = reader.string(fromKey);
    payload.deviceName = reader.optionalString(deviceNameKey);
    // One check after all the reads is enough: a failed read discards the whole payload, so no
    // half-filled one is returned.
    if (!reader.ok())
        return std::nullopt;
    return payload;
}
