#pragma once

#include "relay/EncryptedPayload.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// Another device's LAN advertisement as the relay passes it on in "lan-peers" frames.
struct LANPeerAdvertisement {
    QString deviceId;
    EncryptedPayload enc;
    qint64 updatedAt = 0;

    bool operator==(const LANPeerAdvertisement&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<LANPeerAdvertisement> fromJsonObject(const QJsonObject& object);
};
