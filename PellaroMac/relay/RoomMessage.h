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
    std::optional<QString> fileKey;
    std::optional<Timestamp> expiresAt;
    bool isExpired = false;
    std::optional<QByteArray> previewData;
    std::optional<QUrl> localFileURL;
    bool isLoadingFile = false;
    std::optional<QString> sourceDevice;
    bool viaLAN = false;

    bool operator==(const RoomMessage&) const = default;
};
