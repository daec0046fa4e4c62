#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

// An upload slot: where and how the sealed bytes of a file are uploaded.
struct UploadDescriptor {
    QString method;
    QUrl url;
    std::optional<QMap<QString, QString>> headers = std::nullopt;

    QJsonObject toJsonObject() const;
    static std::optional<UploadDescriptor> fromJsonObject(const QJsonObject& object);
};
