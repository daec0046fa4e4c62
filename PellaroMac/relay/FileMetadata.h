#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The sealed description of a "file" or "transfer-file" message. The file's own bytes are sealed
// apart, under the nonce in fileIv, and travel outside JSON.
struct FileMetadata {
    QString name;
    qint64 size = 0;
    QString mime;
    QString fileIv;
    QString from;
    std::optional<QString> deviceName = std::nullopt;

    bool operator==(const FileMetadata&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<FileMetadata> fromJsonObject(const QJsonObject& object);
};
