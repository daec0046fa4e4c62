#pragma once

#include "relay/WireMessage.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <optional>

// A "history" frame: one part of the room's history, a full snapshot when reset is true.
//
// Messages and deleted ids are read one by one: one that fails to read is left out and counted, and
// the rest are delivered. The relay sends the same frame again at every join, so one malformed entry
// must not fail it for good and stop sync. A cursor that fails to read leaves the frame without one:
// the history is still delivered, and the cursor simply does not advance. The other keys are strict.
struct HistoryFrame {
    bool reset = false;
    std::optional<bool> complete = std::nullopt;
    QList<WireMessage> messages;
    std::optional<QStringList> deletedIds = std::nullopt;
    std::optional<qint64> cursor = std::nullopt;
    qsizetype skippedMessageCount = 0;
    qsizetype skippedDeletedIdCount = 0;
    bool skippedCursor = false;

    static std::optional<HistoryFrame> fromJsonObject(const QJsonObject& object);
};
