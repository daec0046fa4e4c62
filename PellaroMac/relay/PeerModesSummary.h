#pragma once

#include <QJsonObject>
#include <optional>

// The relay's counts of the room's peers by mode.
struct PeerModesSummary {
    qint64 cloudPeers = 0;
    qint64 lanPeers = 0;
    qint64 hosts = 0;

    bool operator==(const PeerModesSummary&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<PeerModesSummary> fromJsonObject(const QJsonObject& object);
};
