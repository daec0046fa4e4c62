#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// An "error" frame: the relay's error text, shown to the user as it is.
struct ErrorFrame {
    QString message;

    static std::optional<ErrorFrame> fromJsonObject(const QJsonObject& object);
};
