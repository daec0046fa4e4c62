#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The first reading of every inbound frame: its "type" alone, which selects the record to read next.
struct FrameType {
    QString type;

    static std::optional<FrameType> fromJsonObject(const QJsonObject& object);
};
