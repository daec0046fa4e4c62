/*
 * Reads only the type and ignores other keys, returning nothing when that fails.
 */
#include "relay/FrameType.h"

#include "platform/JsonReader.h"

std::optional<FrameType> FrameType::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    FrameType frame{reader.string(QStringLiteral("type"))};
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
