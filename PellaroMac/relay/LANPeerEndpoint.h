#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// How phones on the same network reach this Mac's LAN server; sealed into a "lan-advertise" frame.
struct LANPeerEndpoint {
    static constexpr qint64 currentProtocolVersion = 1;

    QString deviceId;
    QString deviceName;
    QStringList addresses;
    quint16 port = 0;
    qint64 protocolVersion = currentProtocolVersion;

    bool operator==(const LANPeerEndpoint&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<LANPeerEndpoint> fromJsonObject(const QJsonObject& object);
};
