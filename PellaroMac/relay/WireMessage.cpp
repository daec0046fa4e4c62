/*
 * Maps a message and its nested encrypted payload to and from one JSON object. Required fields are
 * read by the plain calls and the rest by the optional ones, with a single verdict at the end.
 */
#include "relay/WireMessage.h"

#include "relay/WireJson.h"

namespace {
const QString idKey = QStringLiteral("id");
const QString tsKey = QStringLiteral("ts");
const QString kindKey = QStringLiteral("kind");
const QString encKey = QStringLiteral("enc");
const QString fileKeyKey = QStringLiteral("fileKey");
const QString expiresAtKey = QStringLiteral("expiresAt");
const QString expiredKey = QStringLiteral("expired");
const QString revisionKey = QStringLiteral("revision");
} // namespace

QJsonObject WireMessage::toJsonObject() const {
    QJsonObject object{{idKey, id}, {tsKey, ts}, {kindKey, kind}, {encKey, enc.toJsonObject()}};
    WireJson::insertOptional(object, fileKeyKey, fileKey);
    WireJson::insertOptional(object, expiresAtKey, expiresAt);
    // Presence decides, not the value: an expired flag of false is still written as false.
    WireJson::insertOptional(object, expiredKey, expired);
    WireJson::insertOptional(object, revisionKey, revision);
    return object;
}

std::optional<WireMessage> WireMessage::fromJsonObject(const QJsonObject& object) {
    JsonReader reader(object);
    WireMessage message;
    message.id = reader.string(idKey);
    message.ts = reader.integer(tsKey);
    message.kind = reader.string(kindKey);
    // A payload that does not read marks this same reader as failed, so the check at the end
    // covers the nested record too.
    message.enc = WireJson::record<EncryptedPayload>(reader, encKey);
    message.fileKey = reader.optionalString(fileKeyKey);
    message.expiresAt = reader.optionalInteger(expiresAtKey);
    message.expired = reader.optionalBoolean(expiredKey);
    message.revision = reader.optionalInteger(revisionKey);
    if (!reader.ok())
        return std::nullopt;
    return message;
}
