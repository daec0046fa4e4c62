#pragma once

#include "relay/WireMessage.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <optional>

// A "history" frame: one part of the room's history, a full snapshot when reset is true.
//
// Messages are read one by one: a message that fails to read is left out and counted in
// skippedMessageCount, and the rest are delivered. One malformed message in a room must not fail
// the same frame at every reconnect and so stop sync for good. The other keys are strict.
struct HistoryFrame {
    bool reset = false;
    std::optional<bool> complete = std::nullopt;
    QList<WireMessage> messages;
    std::optional<QStringList> deletedIds = std::nullopt;
    std::optional<qint64> cursor = std::nullopt;
    qsizetype skippedMessageCount = 0;

    static std::optional<HistoryFrame> fromJsonObject(const QJsonObject& object);
};
