#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// One sealed payload: the AES-GCM nonce and the ciphertext followed by its tag, both as standard
// base64 text. Whether the texts are valid base64 is checked when the payload is opened, so one bad
// payload never fails the frame that carries it.
struct EncryptedPayload {
    QString iv;
    QString ct;

    bool operator==(const EncryptedPayload&) const = default;

    QJsonObject toJsonObject() const;
    static std::optional<EncryptedPayload> fromJsonObject(const QJsonObject& object);
};
