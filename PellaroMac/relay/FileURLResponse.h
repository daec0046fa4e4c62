#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

// The whole "file-url-ok" frame that grants a download. Its type is kept as read, not examined.
struct FileURLResponse {
    QString type;
    QString reqId;
    QUrl url;

    QJsonObject toJsonObject() const;
    static std::optional<FileURLResponse> fromJsonObject(const QJsonObject& object);
};
