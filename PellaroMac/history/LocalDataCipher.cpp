#include "history/LocalDataCipher.h"

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString textKey = QStringLiteral("text");
const QString dataKey = QStringLiteral("data");

QByteArray loadOrCreateKey() {
    const QString account = QString::fromLatin1(Keychain::localHistoryKeyAccount);
    const Keychain::ReadResult stored = Keychain::readItem(account);
    // Replacing the key after a failed read would leave every row sealed under it unreadable.
    if (stored.status == Keychain::ReadStatus::unavailable)
        throw LocalDataCipherError(LocalDataCipherError::Kind::keychainUnavailable);
    if (stored.status == Keychain::ReadStatus::found && stored.data.size() == LocalDataCipher::keyLength)
        return stored.data;

    QByteArray fresh = Crypto::randomBytes(LocalDataCipher::keyLength);
    if (!saveKeychainData(fresh, account, true))
        throw LocalDataCipherError(LocalDataCipherError::Kind::keychainUnavailable);
    return fresh;
}

} // namespace

LocalDataCipherError::LocalDataCipherError(Kind kind)
    : m_kind(kind), m_what(localizedDescription().toStdString()) {}

QString LocalDataCipherError::localizedDescription() const {
    switch (m_kind) {
    case Kind::invalidKey:
        return QCoreApplication::translate("LocalDataCipherError",
                                           "The local clipboard encryption key is invalid.");
    case Kind::keychainUnavailable:
        return QCoreApplication::translate("LocalDataCipherError",
                                           "Pellaro could not save its local encryption key in the keyring.");
    }
    return {};
}

SealedBoxError::SealedBoxError(Kind kind) : m_kind(kind), m_what(localizedDescription().toStdString()) {}

QString SealedBoxError::localizedDescription() const {
    switch (m_kind) {
    case Kind::incorrectParameterSize:
        return QCoreApplication::translate("SealedBoxError", "The sealed content is too short.");
    case Kind::authenticationFailure:
        return QCoreApplication::translate("SealedBoxError",
                                           "The sealed content could not be authenticated.");
    case Kind::invalidPayload:
        return QCoreApplication::translate("SealedBoxError", "The sealed content is not a valid payload.");
    }
    return {};
}

QByteArray ClipboardContentPayload::toJson() const {
    QJsonObject object;
    if (text)
        object.insert(textKey, *text);
    if (data)
        object.insert(dataKey, base64Text(*data));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ClipboardContentPayload ClipboardContentPayload::fromJson(const QByteArray& json) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw SealedBoxError(SealedBoxError::Kind::invalidPayload);
    const QJsonObject object = document.object();
    // A missing or null member reads as absent; any other type than a string fails the payload.
    const auto optionalString = [&object](const QString& key) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            throw SealedBoxError(SealedBoxError::Kind::invalidPayload);
        return value.toString();
    };
    ClipboardContentPayload payload;
    payload.text = optionalString(textKey);
    if (const std::optional<QString> encoded = optionalString(dataKey)) {
        payload.data = decodeBase64Strict(*encoded);
        if (!payload.data)
            throw SealedBoxError(SealedBoxError::Kind::invalidPayload);
    }
    return payload;
}

LocalDataCipher::LocalDataCipher(const std::optional<QByteArray>& keyData) {
    if (keyData) {
        if (keyData->size() != keyLength)
            throw LocalDataCipherError(LocalDataCipherError::Kind::invalidKey);
        m_key = *keyData;
    } else {
        m_key = loadOrCreateKey();
    }
}

std::optional<QByteArray> LocalDataCipher::seal(const std::optional<QString>& text,
                                                const std::optional<QByteArray>& data) const {
    if (!text && !data)
        return std::nullopt;
    return seal(ClipboardContentPayload{text, data}.toJson());
}

QByteArray LocalDataCipher::seal(QByteArrayView plaintext) const {
    std::optional<QByteArray> box = Crypto::aesGcmSealCombined(m_key, plaintext);
    if (!box)
        throw LocalDataCipherError(LocalDataCipherError::Kind::invalidKey);
    return std::move(*box);
}

QString LocalDataCipher::keyedFingerprint(const QString& fingerprint) const {
    const QByteArray subkey = Crypto::hmacSha256(m_key, QByteArrayView(fingerprintKeyLabel));
    return QString::fromLatin1(Crypto::hmacSha256(subkey, fingerprint.toUtf8()).toHex());
}

std::pair<std::optional<QString>, std::optional<QByteArray>>
LocalDataCipher::open(const std::optional<QByteArray>& box) const {
    if (!box)
        return {std::nullopt, std::nullopt};
    if (box->size() < boxOverhead)
        throw SealedBoxError(SealedBoxError::Kind::incorrectParameterSize);
    const std::optional<QByteArray> plaintext = Crypto::aesGcmOpenCombined(m_key, *box);
    if (!plaintext)
        throw SealedBoxError(SealedBoxError::Kind::authenticationFailure);
    ClipboardContentPayload payload = ClipboardContentPayload::fromJson(*plaintext);
    return {std::move(payload.text), std::move(payload.data)};
}
