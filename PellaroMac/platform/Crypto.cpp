/*
 * Hashes, authenticates, derives keys and seals or opens AES-256-GCM data through OpenSSL's EVP
 * calls, with contexts held by owning pointers so that early returns free them. Lengths are
 * checked or cut into pieces before they are narrowed to int. The GCM paths share one order:
 * startGcm sets key and nonce, the data runs through, and cipherFinish closes the stream; the tag
 * is read after that step when sealing and set before it when opening. Failed digests, MACs and
 * random reads end the process, while failed ciphers and key derivation are reported to the
 * caller.
 */
#include "platform/Crypto.h"

#include <cstring>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace Crypto {

namespace {

// OpenSSL takes int lengths; larger inputs are fed in pieces of this size.
constexpr qsizetype maximumPiece = qsizetype(1) << 30;

// OpenSSL refuses some null pointers even with a zero length, and an empty view may have one.
const unsigned char* bytesOf(QByteArrayView data) {
    // Static, so the pointer handed out for an empty view stays valid after the return.
    static const unsigned char empty = 0;
    return data.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
}

// The non-const data() detaches a shared array first, so writing here leaves other copies alone.
// The pointer holds only until the array is next resized, so callers fetch it again after growing
// one.
unsigned char* writableBytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Digests, MACs and random bytes are returned as plain arrays with no failure value, so their
// callers end here rather than hand out a wrong result.
[[noreturn]] void endProcess(const char* why) {
    std::fputs(why, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Feeds the view in pieces and narrows it each time: 2.5 GiB goes in as 1, 1 and 0.5 GiB. An empty
// view makes one zero-length update, which leaves the digest unchanged.
bool digestUpdate(EVP_MD_CTX* context, QByteArrayView data) {
    do {
        const qsizetype piece = std::min(data.size(), maximumPiece);
        if (EVP_DigestUpdate(context, bytesOf(data), size_t(piece)) != 1)
            return false;
        data = data.sliced(piece);
    } while (!data.isEmpty());
    return true;
}

QByteArray digest(const EVP_MD* type, QByteArrayView data) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1 ||
        !digestUpdate(context.get(), data))
        endProcess("Pellaro: the digest could not be computed");
    // Sized from the algorithm, 32 bytes for SHA-256 and 20 for SHA-1, because EVP_DigestFinal_ex
    // writes without being told the room.
    QByteArray result(EVP_MD_get_size(type), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), writableBytes(result), &length) != 1)
        endProcess("Pellaro: the digest could not be computed");
    result.truncate(qsizetype(length));
    return result;
}

bool validKeyAndNonce(QByteArrayView key, QByteArrayView nonce) {
    return key.size() == aesGcmKeyLength && nonce.size() == aesGcmNonceLength;
}

// Runs the cipher over input into output (same length; GCM is a stream mode).
// Writes the processed input into output after its first `offset` bytes, with room reserved for
// `trailing` more, so sealing a large file never copies the result to grow it.
bool cipherUpdate(EVP_CIPHER_CTX* context, QByteArrayView input, QByteArray& output, qsizetype offset = 0,
                  qsizetype trailing = 0) {
    // Sealing 100 bytes in the combined form has offset 12 and trailing 16: 128 bytes are reserved
    // and the size becomes 112, so the later growth for the tag needs no new allocation.
    output.reserve(offset + input.size() + trailing);
    output.resize(offset + input.size());
    qsizetype done = 0;
    while (done < input.size()) {
        const qsizetype piece = std::min(input.size() - done, maximumPiece);
        int written = 0;
        // GCM must give back as many bytes as it took. A different count would shift the later
        // pieces, so it is treated as a failure.
        if (EVP_CipherUpdate(context, writableBytes(output) + offset + done, &written,
                             bytesOf(input.sliced(done)), int(piece)) != 1 ||
            written != int(piece))
            return false;
        done += piece;
    }
    return true;
}

// GCM emits no bytes at the end; on opening this is where the tag is checked.
bool cipherFinish(EVP_CIPHER_CTX* context) {
    // One AES block, the most a final call may write; a count other than zero is refused below.
    unsigned char unused[16];
    int written = 0;
    return EVP_CipherFinal_ex(context, unused, &written) == 1 && written == 0;
}

// Gives a context ready for data, or an empty pointer when a step fails. Callers check the key and
// nonce lengths first, since OpenSSL reads 32 and 12 bytes from the pointers without knowing the
// views' sizes.
CipherContext startGcm(QByteArrayView key, QByteArrayView nonce, bool encrypting) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return {};
    const int mode = encrypting ? 1 : 0;
    // Initialised in two steps because the nonce length can only be set once the cipher is chosen,
    // and must be set before the nonce itself is read. Both steps pass the same mode.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(aesGcmNonceLength), nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), mode) != 1)
        return {};
    return context;
}

} // namespace

QByteArray sha256(QByteArrayView data) {
    return digest(EVP_sha256(), data);
}

QByteArray sha1(QByteArrayView data) {
    return digest(EVP_sha1(), data);
}

// Defined here so that the header needs no OpenSSL types. Once spent is set, the context has been
// finalised and must not be fed again.
struct Sha256::State {
    DigestContext context;
    bool spent = false;
};

Sha256::Sha256() : m_state(new State{DigestContext(EVP_MD_CTX_new())}) {
    if (!m_state->context || EVP_DigestInit_ex(m_state->context.get(), EVP_sha256(), nullptr) != 1)
        endProcess("Pellaro: the digest could not be started");
}

// The raw pointer has a single owner because the header deletes copying; a copy would free the
// state twice.
Sha256::~Sha256() {
    delete m_state;
}

// Data added after finish() is dropped silently, so a caller must begin a new hasher for the next
// message.
void Sha256::add(QByteArrayView data) {
    if (m_state->spent)
        return;
    if (!digestUpdate(m_state->context.get(), data))
        endProcess("Pellaro: the digest could not be computed");
}

// A second call returns an empty array, not the digest again, so the caller has to keep the first
// result.
QByteArray Sha256::finish() {
    if (m_state->spent)
        return {};
    m_state->spent = true;
    QByteArray result(EVP_MD_get_size(EVP_sha256()), Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context.get(), writableBytes(result), &length) != 1)
        endProcess("Pellaro: the digest could not be computed");
    result.truncate(qsizetype(length));
    return result;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message) {
    // Room for the largest digest OpenSSL knows; the MAC's real length, 32 bytes here, is reported
    // back and the rest is cut off below.
    QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    size_t length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytesOf(key), size_t(key.size()),
                   bytesOf(message), size_t(message.size()), writableBytes(result), size_t(result.size()),
                   &length))
        endProcess("Pellaro: the message authentication code could not be computed");
    result.truncate(qsizetype(length));
    return result;
}

std::optional<QByteArray> pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int rounds,
                                           qsizetype length) {
    // OpenSSL takes these sizes as int, so larger ones are refused before the casts below could
    // change their value. An empty password or salt passes this check.
    if (rounds < 1 || length < 1 || length > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX)
        return std::nullopt;
    QByteArray result(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytesOf(password)), int(password.size()),
                          bytesOf(salt), int(salt.size()), rounds, EVP_sha256(), int(length),
                          writableBytes(result)) != 1)
        return std::nullopt;
    return result;
}

// A zero or negative count gives an empty array without asking the random source. Larger requests
// are filled piece by piece because RAND_bytes takes an int count.
QByteArray randomBytes(qsizetype count) {
    if (count <= 0)
        return {};
    QByteArray result(count, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < count) {
        const qsizetype piece = std::min(count - done, maximumPiece);
        if (RAND_bytes(writableBytes(result) + done, int(piece)) != 1)
            endProcess("Pellaro: the secure random source failed");
        done += piece;
    }
    return result;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // Different lengths return at once, which reveals only that they differ. Two empty views
    // compare equal.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(bytesOf(a), bytesOf(b), size_t(a.size())) == 0;
}

namespace {

// Seals into `sealed` after its current contents (the nonce, for the combined form).
bool sealAfter(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArray& sealed) {
    // Checked before `sealed` is touched. A failure further on can leave partial output in it,
    // which both callers discard.
    if (!validKeyAndNonce(key, nonce))
        return false;
    CipherContext context = startGcm(key, nonce, true);
    const qsizetype offset = sealed.size();
    if (!context || !cipherUpdate(context.get(), plaintext, sealed, offset, aesGcmTagLength) ||
        !cipherFinish(context.get()))
        return false;
    // The tag exists only after cipherFinish, so its 16 bytes are added now. The write pointer is
    // taken after the resize, which may move the buffer.
    const qsizetype ciphertextEnd = sealed.size();
    sealed.resize(ciphertextEnd + aesGcmTagLength);
    return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(aesGcmTagLength),
                               writableBytes(sealed) + ciphertextEnd) == 1;
}

} // namespace

std::optional<QByteArray> aesGcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext) {
    QByteArray sealed;
    if (!sealAfter(key, nonce, plaintext, sealed))
        return std::nullopt;
    return sealed;
}

std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView nonce,
                                     QByteArrayView ciphertextAndTag) {
    // Exactly 16 bytes are allowed: that is the tag of an empty plaintext.
    if (!validKeyAndNonce(key, nonce) || ciphertextAndTag.size() < aesGcmTagLength)
        return std::nullopt;
    // For 116 bytes, the first 100 are ciphertext and the last 16 the tag.
    const QByteArrayView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - aesGcmTagLength);
    // Copied because the control call takes a pointer to writable memory, and the view is
    // read-only.
    QByteArray tag = ciphertextAndTag.last(aesGcmTagLength).toByteArray();
    CipherContext context = startGcm(key, nonce, false);
    QByteArray plaintext;
    if (!context || !cipherUpdate(context.get(), ciphertext, plaintext) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(aesGcmTagLength), tag.data()) != 1)
        return std::nullopt;
    // The plaintext is already complete in memory at this point, but it is returned only if the
    // tag matches.
    if (!cipherFinish(context.get())) {
        // Unauthenticated plaintext must not linger in freed memory either.
        OPENSSL_cleanse(plaintext.data(), size_t(plaintext.size()));
        return std::nullopt;
    }
    return plaintext;
}

// The context stays empty when construction fails, and spent marks a stream that has failed or
// been finished. isValid() folds both into one answer, which update() and finish() ask first.
struct AesGcmOpener::State {
    CipherContext context;
    bool spent = false;
};

AesGcmOpener::AesGcmOpener(QByteArrayView key, QByteArrayView nonce) : m_state(new State) {
    if (validKeyAndNonce(key, nonce))
        m_state->context = startGcm(key, nonce, false);
}

AesGcmOpener::~AesGcmOpener() {
    delete m_state;
}

bool AesGcmOpener::isValid() const {
    return m_state->context && !m_state->spent;
}

// The pieces may be of any length, not just whole cipher blocks, but must arrive in stream order
// because the context carries its position from call to call. `plaintext` needs room for
// ciphertext.size() bytes.
bool AesGcmOpener::update(QByteArrayView ciphertext, char* plaintext) {
    if (!isValid())
        return false;
    qsizetype done = 0;
    while (done < ciphertext.size()) {
        const qsizetype piece = std::min(ciphertext.size() - done, maximumPiece);
        int written = 0;
        if (EVP_DecryptUpdate(m_state->context.get(), reinterpret_cast<unsigned char*>(plaintext) + done,
                              &written, bytesOf(ciphertext.sliced(done)), int(piece)) != 1 ||
            written != int(piece)) {
            // After a failed piece the stream position is unknown, so the opener takes no more
            // data and finish() cannot succeed.
            m_state->spent = true;
            return false;
        }
        done += piece;
    }
    return true;
}

bool AesGcmOpener::finish(QByteArrayView tag) {
    // A tag of the wrong length is turned away before the opener is spent.
    if (!isValid() || tag.size() != aesGcmTagLength)
        return false;
    // Set before the check, so each opener tests one tag at most, whether it is accepted or not.
    m_state->spent = true;
    QByteArray copy = tag.toByteArray();
    return EVP_CIPHER_CTX_ctrl(m_state->context.get(), EVP_CTRL_GCM_SET_TAG, int(aesGcmTagLength),
                               copy.data()) == 1 &&
           cipherFinish(m_state->context.get());
}

std::optional<QByteArray> aesGcmSealCombined(QByteArrayView key, QByteArrayView plaintext) {
    QByteArray sealed = randomBytes(aesGcmNonceLength);
    // Shares its bytes with `sealed` until that first grows and detaches, then keeps the 12 nonce
    // bytes. The nonce view therefore never points into the buffer being written.
    const QByteArray nonce = sealed;
    if (!sealAfter(key, nonce, plaintext, sealed))
        return std::nullopt;
    return sealed;
}

namespace {

// GCM runs in place: the output of each piece is its input itself.
bool cipherInPlace(EVP_CIPHER_CTX* context, unsigned char* data, qsizetype length) {
    for (qsizetype done = 0; done < length;) {
        const qsizetype piece = std::min(length - done, maximumPiece);
        int written = 0;
        if (EVP_CipherUpdate(context, data + done, &written, data + done, int(piece)) != 1 ||
            written != int(piece))
            return false;
        done += piece;
    }
    return true;
}

} // namespace

// With 100 bytes of plaintext the buffer comes in at 112 bytes and leaves at 128: nonce at 0,
// ciphertext at 12, tag at 112. A buffer of just 12 bytes seals an empty plaintext.
bool aesGcmSealInPlace(QByteArrayView key, QByteArray& buffer) {
    if (key.size() != aesGcmKeyLength || buffer.size() < aesGcmNonceLength)
        return false;
    const QByteArray nonce = randomBytes(aesGcmNonceLength);
    std::memcpy(buffer.data(), nonce.constData(), size_t(aesGcmNonceLength));
    CipherContext context = startGcm(key, nonce, true);
    if (!context)
        return false;
    if (!cipherInPlace(context.get(), writableBytes(buffer) + aesGcmNonceLength,
                       buffer.size() - aesGcmNonceLength) ||
        !cipherFinish(context.get()))
        return false;
    const qsizetype tagAt = buffer.size();
    buffer.resize(tagAt + aesGcmTagLength);
    return EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(aesGcmTagLength),
                               writableBytes(buffer) + tagAt) == 1;
}

// The array keeps its full size on success, with the nonce and tag still around the plaintext. Of
// 128 bytes, the caller takes the 100 that start at 12.
bool aesGcmOpenInPlace(QByteArrayView key, QByteArray& combined) {
    if (key.size() != aesGcmKeyLength || combined.size() < aesGcmNonceLength + aesGcmTagLength)
        return false;
    // Only a view into the box: startGcm copies the nonce into the context before data() below can
    // detach the array.
    const QByteArrayView nonce = QByteArrayView(combined).first(aesGcmNonceLength);
    QByteArray tag = QByteArrayView(combined).last(aesGcmTagLength).toByteArray();
    CipherContext context = startGcm(key, nonce, false);
    if (!context)
        return false;
    unsigned char* data = writableBytes(combined);
    if (!cipherInPlace(context.get(), data + aesGcmNonceLength,
                       combined.size() - aesGcmNonceLength - aesGcmTagLength)) {
        // Earlier pieces may already have been turned into plaintext, so the whole box is wiped,
        // not just the piece that failed.
        OPENSSL_cleanse(data, size_t(combined.size()));
        return false;
    }
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(aesGcmTagLength), tag.data()) != 1 ||
        !cipherFinish(context.get())) {
        // Unauthenticated plaintext must not linger.
        OPENSSL_cleanse(data, size_t(combined.size()));
        return false;
    }
    return true;
}

std::optional<QByteArray> aesGcmOpenCombined(QByteArrayView key, QByteArrayView combined) {
    // Checked here because first() and sliced() require the bytes to exist. The shortest box is 28
    // bytes, a nonce and a tag; aesGcmOpen checks the key.
    if (combined.size() < aesGcmNonceLength + aesGcmTagLength)
        return std::nullopt;
    return aesGcmOpen(key, combined.first(aesGcmNonceLength), combined.sliced(aesGcmNonceLength));
}

} // namespace Crypto
