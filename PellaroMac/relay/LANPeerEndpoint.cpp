/*
 * Converts an endpoint to and from JSON, using the same five keys in both directions so that what
 * is written can be read back.
 */
#include "relay/LANPeerEndpoint.h"

#include "relay/WireJson.h"

namespace {
const QString deviceIdKey = QStringLiteral("deviceId");
const QString deviceNameKey = QStringLiteral("deviceName");
const QString addressesKey = QStringLiteral("addresses");
const QString portKey = QStringLiteral("port");
const QString protocolVersionKey = QStringLiteral("protocolVersion");
} // namespace

QJsonObject LANPeerEndpoint::toJsonObject() const {
    // The quint16 port is widened to int, which holds its whole range up to 65535.
    return QJsonObject{{deviceIdKey, deviceId},
                       {deviceNameKey, deviceName},
                       {addressesKey, QJsonArray::fromStringList(addresses)},
                       {portKey, int(port)},
                       {protocolVersionKey, protocolVersion}};
}

std::optional<LANPeerEndpoint> LANPeerEndpoint::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    LANPeerEndpoint endpoint;
    endpoint.deviceId = reader.string(deviceIdKey);
    endpoint.deviceName = reader.string(deviceNameKey);
    endpoint.addresses = reader.stringList(addressesKey);
    endpoint.port = WireJson::port(reader, portKey);
    // The value read replaces the struct's default of 1, and no comparison with
    // currentProtocolVersion is made here.
    endpoint.protocolVersion = reader.integer(protocolVersionKey);
    if (!reader.ok())
        return std::nullopt;
    return endpoint;
}
