#pragma once

#include <QJsonObject>
#include <optional>

// A "presence" frame: the presence count that the relay reports.
struct PresenceFrame {
    qint64 count = 0;

    static std::optional<PresenceFrame> fromJsonObject(const QJsonObject& object);
};
