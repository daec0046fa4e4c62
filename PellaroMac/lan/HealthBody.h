/*
 * Holds plain values whose defaults report ok and protocol version 1 with empty device strings.
 */
#pragma once

#include <QJsonObject>
#include <QString>

// The JSON body of "/health".
struct HealthBody {
    bool ok = true;
    QString deviceId;
    QString deviceName;
    int protocolVersion = 1;

    bool operator==(const HealthBody&) const = default;

    QJsonObject toJsonObject() const;
};
