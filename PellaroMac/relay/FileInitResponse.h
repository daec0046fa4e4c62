#pragma once

#include "relay/UploadDescriptor.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// The whole "file-init-ok" frame that grants an upload. Its type is kept as read, not examined.
struct FileInitResponse {
    QString type;
    QString reqId;
    QString key;
    UploadDescriptor upload;
    qint64 maxBytes = 0;

    QJsonObject toJsonObject() const;
    static std::optional<FileInitResponse> fromJsonObject(const QJsonObject& object);
};
