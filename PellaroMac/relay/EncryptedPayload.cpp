/*
 * Converts a sealed payload to and from JSON under one shared pair of keys.
 */
#include "relay/EncryptedPayload.h"

#include "platform/JsonReader.h"

namespace {
const QString ivKey = QStringLiteral("iv");
const QString ctKey = QStringLiteral("ct");
} // namespace

QJsonObject EncryptedPayload::toJsonObject() const {
    return QJsonObject{{ivKey, iv}, {ctKey, ct}};
}

std::optional<EncryptedPayload> EncryptedPayload::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    // Filled by position: both members are strings, so reordering them in the struct would swap
    // them without a compile error.
    EncryptedPayload payload{reader.string(ivKey), reader.string(ctKey)};
    if (!reader.ok())
        return std::nullopt;
    return payload;
}
