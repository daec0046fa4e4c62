#pragma once

#include "relay/LANPeerAdvertisement.h"

#include <QJsonObject>
#include <QList>
#include <optional>

// A "lan-peers" frame: the LAN advertisements of the room's other devices.
struct LANPeersFrame {
    QList<LANPeerAdvertisement> peers;

    static std::optional<LANPeersFrame> fromJsonObject(const QJsonObject& object);
};
