#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// An "ack", "delete" or "delete-ack" frame: the message concerned and, when the relay gives one, the
// room revision of the acknowledged message or deletion.
struct AcknowledgementFrame {
    QString id;
    std::optional<qint64> revision = std::nullopt;

    static std::optional<AcknowledgementFrame> fromJsonObject(const QJsonObject& object);
};
