#pragma once

#include "relay/EncryptedPayload.h"
#include "relay/RoomSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <optional>

// End-to-end sealing under the room key. Every device of a room derives the same session from the
// same code and uses the same labels, so none of these rules or constants may ever change. All are
// pure functions, safe on any thread; none keeps, caches or logs anything.
//
// Failures: RoomConnectionError::invalidResponse for text that is not strict base64 and for a
// sealed box shorter than its tag; CryptoError for a key or nonce of the wrong size and for a box
// that does not authenticate; KeyDerivationError when PBKDF2 is refused.
namespace RoomCrypto {

inline constexpr QLatin1StringView roomKeySalt("pellaro-key-v1");
inline constexpr QLatin1StringView roomIDSalt("pellaro-room-v1");
inline constexpr QLatin1StringView lanIVPrefix("pellaro-lan-iv-v1:");
inline constexpr QLatin1StringView lanAuthPrefix("pellaro-lan-auth-v1:");

inline constexpr int pbkdf2Rounds = 200'000;
inline constexpr qsizetype derivedKeyLength = 32;

// PBKDF2-HMAC-SHA256 of the password's UTF-8 bytes with the salt's UTF-8 bytes: 32 bytes.
QByteArray pbkdf2(const QString& password, const QString& salt);

// The session of a sync code, which the caller has trimmed. The code is used byte for byte: no
// case folding, no normalization. Slow by design (two runs of 200,000 rounds): never call it on the
// main thread.
RoomSession deriveSession(const QString& syncCode);

// A nonce as base64 text and the sealed bytes: the ciphertext followed by the 16-byte tag.
struct SealedBytes {
    QString iv;
    QByteArray sealed;
};

// Seals under the nonce given as base64 text, or under a fresh random 12-byte nonce when none is
// given. The bytes form serves files as they are, without a base64 pass over them.
SealedBytes encrypt(QByteArrayView plaintext, const std::optional<QString>& iv, QByteArrayView key);

// Opens a sealed box given as base64 text (the ct of an EncryptedPayload).
QByteArray decrypt(const QString& iv, const QString& ct, QByteArrayView key);
// Opens sealed file bytes: the ciphertext followed by the tag, as raw bytes.
QByteArray decryptBytes(const QString& iv, QByteArrayView sealed, QByteArrayView key);

// Seals the compact JSON of a payload record under a fresh random nonce.
EncryptedPayload sealPayload(QByteArrayView json, QByteArrayView key);
// The plaintext (the JSON of a payload record) of a sealed payload.
QByteArray openPayload(const EncryptedPayload& payload, QByteArrayView key);

// The deterministic nonce of a file offered over the LAN: sealing the same file under the same seed
// gives the same bytes, so a nonce announced before the bytes are served still opens them. Base64
// of 12 bytes, 16 characters.
QString lanIV(const QString& seed, QByteArrayView key);

// The token by which a LAN client proves that it holds the room key: 64 lower-case hexadecimal
// characters. The LAN server seeds it with the room id.
QString lanAuthToken(const QString& seed, QByteArrayView key);

// Whether the UTF-8 bytes of both strings are equal, in time that depends only on their lengths.
bool constantTimeEquals(const QString& a, const QString& b);

} // namespace RoomCrypto
