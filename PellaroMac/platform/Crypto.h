#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Cryptographic primitives over OpenSSL 3 libcrypto (EVP). Nothing here logs or keeps a secret.
namespace Crypto {

inline constexpr qsizetype aesGcmKeyLength = 32;
inline constexpr qsizetype aesGcmNonceLength = 12;
inline constexpr qsizetype aesGcmTagLength = 16;

QByteArray sha256(QByteArrayView data);
QByteArray sha1(QByteArrayView data);

// SHA-256 over data fed in parts, so large clip contents are hashed without being joined first.
class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView data);
    // The 32-byte digest; the hasher is spent afterwards.
    QByteArray finish();

private:
    struct State;
    State* m_state;
};

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);

// PBKDF2-HMAC-SHA256; none when OpenSSL refuses the parameters.
std::optional<QByteArray> pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int rounds,
                                           qsizetype length);

// Bytes from the system's secure random source. A source that fails ends the process rather than
// hand out weak bytes.
QByteArray randomBytes(qsizetype count);

// Compares in time that depends only on the lengths.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// AES-256-GCM with a caller-given 12-byte nonce: ciphertext followed by the 16-byte tag. None when
// the key is not 32 bytes or the nonce not 12.
std::optional<QByteArray> aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext);
// Opens ciphertext followed by its tag; none when the key, nonce or tag do not check out.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce,
                                     QByteArrayView ciphertextAndTag);

// AES-256-GCM opened piece by piece, for files too large to hold whole: each piece of ciphertext
// gives the same number of plaintext bytes at once, which stay unauthenticated until finish()
// accepts the tag. A caller keeps what it wrote aside until then.
class AesGcmOpener final {
public:
    // Invalid (every call fails) when the key is not 32 bytes or the nonce not 12.
    AesGcmOpener(QByteArrayView key, QByteArrayView nonce);
    ~AesGcmOpener();
    AesGcmOpener(const AesGcmOpener&) = delete;
    AesGcmOpener& operator=(const AesGcmOpener&) = delete;

    bool isValid() const;
    // Writes ciphertext.size() bytes of plaintext to `plaintext`.
    bool update(QByteArrayView ciphertext, char* plaintext);
    // Whether the whole authenticates under the 16-byte tag. The opener is spent afterwards.
    bool finish(QByteArrayView tag);

private:
    struct State;
    State* m_state;
};

// The combined form: a fresh random nonce, then ciphertext, then tag (nonce ‖ ciphertext ‖ tag).
std::optional<QByteArray> aesGcmSealCombined(QByteArrayView key, QByteArrayView plaintext);
std::optional<QByteArray> aesGcmOpenCombined(QByteArrayView key, QByteArrayView combined);
// The combined form built where the plaintext already lies, with no second buffer: `buffer` holds 12
// bytes of room for the nonce followed by the plaintext; on success the room holds a fresh nonce,
// the plaintext is the ciphertext and the tag is appended (reserve 16 bytes to keep it in place).
bool aesGcmSealInPlace(QByteArrayView key, QByteArray& buffer);
// Opens a combined box where it lies: on success its bytes from 12 to 16 before the end are the
// plaintext; on failure every byte is cleared.
bool aesGcmOpenInPlace(QByteArrayView key, QByteArray& combined);

} // namespace Crypto
