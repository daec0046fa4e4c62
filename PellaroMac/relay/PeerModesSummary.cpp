/*
 * Converts the three counts to and from JSON; PeerModesFrame parses through the same code, so a
 * changed key affects both.
 */
#include "relay/PeerModesSummary.h"

#include "platform/JsonReader.h"

namespace {
const QString cloudPeersKey = QStringLiteral("cloudPeers");
const QString lanPeersKey = QStringLiteral("lanPeers");
const QString hostsKey = QStringLiteral("hosts");
} // namespace

QJsonObject PeerModesSummary::toJsonObject() const {
    return QJsonObject{{cloudPeersKey, cloudPeers}, {lanPeersKey, lanPeers}, {hostsKey, hosts}};
}

std::optional<PeerModesSummary> PeerModesSummary::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    PeerModesSummary summary;
    summary.cloudPeers = reader.integer(cloudPeersKey);
    summary.lanPeers = reader.integer(lanPeersKey);
    summary.hosts = reader.integer(hostsKey);
    // One failed read rejects the whole summary, so a default 0 is not passed off as a reported
    // count.
    if (!reader.ok())
        return std::nullopt;
    return summary;
}
