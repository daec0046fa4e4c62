#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The sealed content of a "text" or "transfer-text" message.
struct TextPayload {
    QString text;
    QString from;
    std::optional<QString> deviceName = std::nullopt;

    bool operator==(const TextPayload&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<TextPayload> fromJsonObject(const QJsonObject& object);
};
