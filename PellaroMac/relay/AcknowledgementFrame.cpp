/*
 * Reads the id as required and the revision as optional, and returns no frame once the reader
 * reports a failure.
 */
#include "relay/AcknowledgementFrame.h"

#include "platform/JsonReader.h"

std::optional<AcknowledgementFrame> AcknowledgementFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    AcknowledgementFrame frame;
    frame.id = reader.string(QStringLiteral("id"));
    frame.revision = reader.optionalInteger(QStringLiteral("revision"));
    if (!reader.ok())
        return std::nullopt;
    return frame;
}
