/*
 * Converts an advertisement to and from JSON under one shared set of keys, with its sealed payload
 * nested as an object of its own.
 */
#include "relay/LANPeerAdvertisement.h"

#include "relay/WireJson.h"

namespace {
const QString deviceIdKey = QStringLiteral("deviceId");
const QString encKey = QStringLiteral("enc");
const QString updatedAtKey = QStringLiteral("updatedAt");
} // namespace

QJsonObject LANPeerAdvertisement::toJsonObject() const {
    return QJsonObject{{deviceIdKey, deviceId}, {encKey, enc.toJsonObject()}, {updatedAtKey, updatedAt}};
}

std::optional<LANPeerAdvertisement> LANPeerAdvertisement::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    LANPeerAdvertisement advertisement;
    advertisement.deviceId = reader.string(deviceIdKey);
    advertisement.enc = WireJson::record<EncryptedPayload>(reader, encKey);
    advertisement.updatedAt = reader.integer(updatedAtKey);
    // Checked once after all three reads, so a half-filled advertisement is dropped and never
    // reaches the caller.
    if (!reader.ok())
        return std::nullopt;
    return advertisement;
}
