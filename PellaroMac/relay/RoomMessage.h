#pragma once

#include "platform/Timestamp.h"
#include "relay/MessageContent.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// One message of the transfer conversation as the transfer store and window hold it. The fields
// from previewData on change while the message is shown; equality compares them too.
struct RoomMessage {
    QString id;
    Timestamp timestamp;
    bool isMine = false;
    MessageContent content;
    std::optional<QString> fileKey = std::nullopt;
    std::optional<Timestamp> expiresAt = std::nullopt;
    bool isExpired = false;
    std::optional<QByteArray> previewData = std::nullopt;
    std::optional<QUrl> localFileURL = std::nullopt;
    bool isLoadingFile = false;
    std::optional<QString> sourceDevice = std::nullopt;
    bool viaLAN = false;

    bool operator==(const RoomMessage&) const = default;
};
