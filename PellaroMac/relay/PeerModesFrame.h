#pragma once

#include "relay/PeerModesSummary.h"

#include <QJsonObject>
#include <optional>

// A "peer-modes" frame: the relay's three counts of the room's peers.
struct PeerModesFrame {
    qint64 cloudPeers = 0;
    qint64 lanPeers = 0;
    qint64 hosts = 0;

    PeerModesSummary summary() const { return PeerModesSummary{cloudPeers, lanPeers, hosts}; }

    static std::optional<PeerModesFrame> fromJsonObject(const QJsonObject& object);
};
