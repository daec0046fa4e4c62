/*
 * Turns a sync code into a room id and key, and seals and opens data with AES-GCM under that key.
 * All sealing passes through encrypt and all opening through openBox, so text and raw-byte callers
 * get the same size checks and the same errors. The LAN nonce and token are HMACs under the same
 * key, computed from a label and a seed.
 */
#include "relay/RoomCrypto.h"

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "relay/CryptoError.h"
#include "relay/KeyDerivationError.h"
#include "relay/RoomConnectionError.h"

namespace RoomCrypto {

namespace {

QByteArray decodedOrInvalid(const QString& text) {
    std::optional<QByteArray> bytes = decodeBase64Strict(text);
    if (!bytes)
        throw RoomConnectionError::invalidResponse();
    return std::move(*bytes);
}

void requireSizes(QByteArrayView key, QByteArrayView nonce) {
    if (key.size() != Crypto::aesGcmKeyLength || nonce.size() != Crypto::aesGcmNonceLength)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
}

QByteArray openBox(QByteArrayView nonce, QByteArrayView sealed, QByteArrayView key) {
    // Checked before the key and nonce sizes, so a truncated box is reported as a bad response
    // whatever the key. A box of exactly the tag's 16 bytes passes: it is a sealed empty
    // plaintext.
    if (sealed.size() < Crypto::aesGcmTagLength)
        throw RoomConnectionError::invalidResponse();
    requireSizes(key, nonce);
    std::optional<QByteArray> plaintext = Crypto::aesGcmOpen(key, nonce, sealed);
    if (!plaintext)
        throw CryptoError(CryptoError::Kind::authenticationFailure);
    return std::move(*plaintext);
}

QByteArray prefixedMessage(QLatin1StringView prefix, const QString& seed) {
    return QByteArray(prefix.data(), prefix.size()) + seed.toUtf8();
}

} // namespace

QByteArray pbkdf2(const QString& password, const QString& salt) {
    std::optional<QByteArray> derived =
        Crypto::pbkdf2HmacSha256(password.toUtf8(), salt.toUtf8(), pbkdf2Rounds, derivedKeyLength);
    if (!derived || derived->size() != derivedKeyLength)
        throw KeyDerivationError();
    return std::move(*derived);
}

// The two runs differ only in their salt. The id travels in relay requests, and the separate salt
// keeps it from giving away the key. Its 32 bytes become 64 hexadecimal characters.
RoomSession deriveSession(const QString& syncCode) {
    const QByteArray key = pbkdf2(syncCode, roomKeySalt);
    const QByteArray id = pbkdf2(syncCode, roomIDSalt);
    return RoomSession{QString::fromLatin1(id.toHex()), key};
}

SealedBytes encrypt(QByteArrayView plaintext, const std::optional<QString>& iv, QByteArrayView key) {
    // A caller that supplies the nonce must never use it for two different plaintexts under one
    // key, as AES-GCM then loses its protection. The text must decode to 12 bytes, or requireSizes
    // throws.
    const QByteArray nonce = iv ? decodedOrInvalid(*iv) : Crypto::randomBytes(Crypto::aesGcmNonceLength);
    requireSizes(key, nonce);
    std::optional<QByteArray> sealed = Crypto::aesGcmSeal(key, nonce, plaintext);
    if (!sealed)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
    return SealedBytes{base64Text(nonce), std::move(*sealed)};
}

QByteArray decrypt(const QString& iv, const QString& ct, QByteArrayView key) {
    const QByteArray nonce = decodedOrInvalid(iv);
    return openBox(nonce, decodedOrInvalid(ct), key);
}

QByteArray decryptBytes(const QString& iv, QByteArrayView sealed, QByteArrayView key) {
    return openBox(decodedOrInvalid(iv), sealed, key);
}

EncryptedPayload sealPayload(QByteArrayView json, QByteArrayView key) {
    const SealedBytes box = encrypt(json, std::nullopt, key);
    return EncryptedPayload{box.iv, base64Text(box.sealed)};
}

QByteArray openPayload(const EncryptedPayload& payload, QByteArrayView key) {
    return decrypt(payload.iv, payload.ct, key);
}

QString lanIV(const QString& seed, QByteArrayView key) {
    // The label keeps this value unrelated to lanAuthToken for the same seed, so announcing the
    // nonce reveals nothing of the token. Of the 32 MAC bytes the first 12 are used.
    const QByteArray mac = Crypto::hmacSha256(key, prefixedMessage(lanIVPrefix, seed));
    return base64Text(QByteArrayView(mac).first(Crypto::aesGcmNonceLength));
}

QString lanAuthToken(const QString& seed, QByteArrayView key) {
    return QString::fromLatin1(Crypto::hmacSha256(key, prefixedMessage(lanAuthPrefix, seed)).toHex());
}

bool constantTimeEquals(const QString& a, const QString& b) {
    return Crypto::constantTimeEquals(a.toUtf8(), b.toUtf8());
}

} // namespace RoomCrypto
