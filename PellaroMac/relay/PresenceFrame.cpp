/*
 * Reads "count" and yields no frame when the reader reports a failure.
 */
#include "relay/PresenceFrame.h"

#include "platform/JsonReader.h"

std::optional<PresenceFrame> PresenceFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    PresenceFrame frame{reader.integer(QStringLiteral("count"))};
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
