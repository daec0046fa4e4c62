/*
 * Reads the advertisements under "peers" and yields a frame only if the reader is still ok
 * afterwards.
 */
#include "relay/LANPeersFrame.h"

#include "relay/WireJson.h"

std::optional<LANPeersFrame> LANPeersFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    LANPeersFrame frame{WireJson::recordList<LANPeerAdvertisement>(reader, QStringLiteral("peers"))};
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
