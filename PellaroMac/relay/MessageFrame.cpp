/*
 * Reads the single message nested under "message"; the frame's "type" is not checked here.
 */
#include "relay/MessageFrame.h"

#include "relay/WireJson.h"

std::optional<MessageFrame> MessageFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    MessageFrame frame{WireJson::record<WireMessage>(reader, QStringLiteral("message"))};
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
