/*
 * Builds the health answer as a JSON object with four fixed keys, values unchanged.
 */
#include "lan/HealthBody.h"

QJsonObject HealthBody::toJsonObject() const {
    return QJsonObject{
        {QStringLiteral("ok"), ok},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("protocolVersion"), protocolVersion},
    };
}
