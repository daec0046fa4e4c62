#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One entry of the transfer manifest "messages.json". Its JSON keys are the field names; optional
// fields that are absent are left out, never written as null. A text entry fills `text`; a file
// entry fills the three file fields, `fileKey` when it has one and at most one of the two paths.
struct StoredMessage {
    QString id;
    double timestamp = 0; // seconds since 1970, with fraction
    bool isMine = false;
    std::optional<QString> text = std::nullopt;
    std::optional<QString> fileName = std::nullopt;
    std::optional<qint64> fileSize = std::nullopt;
    std::optional<QString> fileMime = std::nullopt;
    std::optional<QString> fileKey = std::nullopt;
    // Below the store's "Files" folder.
    std::optional<QString> relativeFilePath = std::nullopt;
    // Anywhere else, the save folder included.
    std::optional<QString> absoluteFilePath = std::nullopt;
    std::optional<QString> sourceDevice = std::nullopt;
    bool viaLAN = false;

    bool operator==(const StoredMessage&) const = default;

    QJsonObject toJsonObject() const;
    // None when a required key is missing or any key has the wrong JSON type.
    static std::optional<StoredMessage> fromJsonObject(const QJsonObject& object);
};
