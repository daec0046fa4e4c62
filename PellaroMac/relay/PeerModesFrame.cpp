/*
 * Leaves the parsing to PeerModesSummary, so both types accept exactly the same objects.
 */
#include "relay/PeerModesFrame.h"

std::optional<PeerModesFrame> PeerModesFrame::fromJsonObject(const QJsonObject& object) {
    const std::optional<PeerModesSummary> counts = PeerModesSummary::fromJsonObject(object);
    if (!counts)
        return std::nullopt;
    // Filled by position, so the order must match the fields' declaration.
    return PeerModesFrame{counts->cloudPeers, counts->lanPeers, counts->hosts};
}
