#pragma once

#include "relay/EncryptedPayload.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// The kinds of message that travel through the room and over the LAN. The record itself accepts
// any kind; its readers decide what an unknown one means.
namespace WireMessageKind {
inline constexpr QLatin1StringView text("text");
inline constexpr QLatin1StringView file("file");
inline constexpr QLatin1StringView transferText("transfer-text");
inline constexpr QLatin1StringView transferFile("transfer-file");
} // namespace WireMessageKind

// A message as the relay, the LAN server and the phones exchange it. Times are milliseconds since
// 1970. Only revision may be filled in after construction.
struct WireMessage {
    QString id;
    qint64 ts = 0;
    QString kind;
    EncryptedPayload enc;
    std::optional<QString> fileKey = std::nullopt;
    std::optional<qint64> expiresAt = std::nullopt;
    std::optional<bool> expired = std::nullopt;
    std::optional<qint64> revision = std::nullopt;

    bool operator==(const WireMessage&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<WireMessage> fromJsonObject(const QJsonObject& object);
};
