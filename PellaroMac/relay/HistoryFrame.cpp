/*
 * Reads a history frame in two degrees of strictness: a bad top-level key other than the cursor
 * rejects the frame, while bad entries inside the lists are only counted.
 */
#include "relay/HistoryFrame.h"

#include "platform/JsonReader.h"

namespace {
const QString resetKey = QStringLiteral("reset");
const QString completeKey = QStringLiteral("complete");
const QString messagesKey = QStringLiteral("messages");
const QString deletedIdsKey = QStringLiteral("deletedIds");
const QString cursorKey = QStringLiteral("cursor");
} // namespace

std::optional<HistoryFrame> HistoryFrame::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    HistoryFrame frame;
    frame.reset = reader.boolean(resetKey);
    frame.complete = reader.optionalBoolean(completeKey);
    const QJsonArray messages = reader.array(messagesKey);
    const std::optional<QJsonArray> deletedIds = reader.optionalArray(deletedIdsKey);
    if (!reader.ok())
        return std::nullopt;
    // A second reader keeps a bad cursor from spoiling the strict result already checked above.
    JsonReader cursorReader(object);
    frame.cursor = cursorReader.optionalInteger(cursorKey);
    if (!cursorReader.ok()) {
        frame.cursor = std::nullopt;
        frame.skippedCursor = true;
    }
    // An absent list stays nullopt, distinct from an empty one. For ["a", 5, "b"] the ids are "a"
    // and "b" and the skipped count is 1.
    if (deletedIds) {
        QStringList ids;
        ids.reserve(deletedIds->size());
        for (const QJsonValue& element : *deletedIds) {
            if (element.isString())
                ids.append(element.toString());
            else
                ++frame.skippedDeletedIdCount;
        }
        frame.deletedIds = std::move(ids);
    }
    frame.messages.reserve(messages.size());
    for (const QJsonValue& element : messages) {
        // An element that is not an object counts as skipped, just like an object that WireMessage
        // rejects.
        std::optional<WireMessage> message =
            element.isObject() ? WireMessage::fromJsonObject(element.toObject()) : std::nullopt;
        if (message)
            frame.messages.append(std::move(*message));
        else
            ++frame.skippedMessageCount;
    }
    return frame;
}
