/*
 * Reads the one required text of the frame and returns nothing when that fails.
 */
#include "relay/ErrorFrame.h"

#include "platform/JsonReader.h"

std::optional<ErrorFrame> ErrorFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    ErrorFrame frame{reader.string(QStringLiteral("message"))};
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
