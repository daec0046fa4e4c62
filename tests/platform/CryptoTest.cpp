/*
 * Holds the crypto functions to published test vectors, to each other and to Python's cryptography
 * package. Hashes and key derivation are compared as hex text; the AES-GCM tests seal a text, open
 * it again, then alter the box, key, nonce or tag and expect a refusal. A combined box is a
 * 12-byte nonce, the ciphertext and a 16-byte tag, while the calls that take a nonce handle just
 * ciphertext and tag.
 */
#include "platform/Crypto.h"
#include "support/TestSupport.h"

#include <QList>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

std::string hexOf(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

// A refused operation turns into text no hex can equal, so a comparison fails readably and an
// empty result, which gives empty text, stays distinct from a refusal.
std::string hexOf(const std::optional<QByteArray>& bytes) {
    return bytes ? hexOf(*bytes) : std::string("<none>");
}

} // namespace

TEST(Crypto, DigestsMatchPublishedValues) {
    EXPECT_EQ(hexOf(Crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(Crypto::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf(Crypto::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Crypto, IncrementalSha256EqualsOneShot) {
    // 100'003 is 1562 blocks of 64 bytes and 35 more, so finish() has a partial block to pad.
    const QByteArray data = Crypto::randomBytes(100'003);
    Crypto::Sha256 hasher;
    // Uneven pieces, an empty one among them, so block boundaries fall inside pieces.
    qsizetype offset = 0;
    // 1 + 0 + 63 fill the first 64-byte block exactly; the next 65 end at 129, one byte into the
    // third block. After all six, offset is 16'570.
    for (qsizetype piece : {1, 0, 63, 65, 4096, 12'345}) {
        hasher.add(QByteArrayView(data).sliced(offset, piece));
        offset += piece;
    }
    hasher.add(QByteArrayView(data).sliced(offset));
    EXPECT_EQ(hexOf(hasher.finish()), hexOf(Crypto::sha256(data)));

    Crypto::Sha256 empty;
    EXPECT_EQ(hexOf(empty.finish()), hexOf(Crypto::sha256({})));
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated tag, which we do not offer).
TEST(Crypto, HmacSha256MatchesRfc4231) {
    struct Case {
        QByteArray key;
        QByteArray message;
        const char* mac;
    };
    // 131 bytes exceed SHA-256's 64-byte block, so HMAC replaces the key by its 32-byte digest
    // first.
    const QByteArray longKey(131, '\xaa');
    const QList<Case> cases = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), QByteArray(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {longKey,
         "This is a test using a larger than block-size key and a larger than block-size data. The key "
         "needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexOf(Crypto::hmacSha256(c.key, c.message)), c.mac) << c.message.toStdString();

    // An empty key is legal HMAC and must not be mistaken for a missing one (Python's hmac agrees).
    EXPECT_EQ(hexOf(Crypto::hmacSha256({}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// RFC 7914 section 11.
TEST(Crypto, Pbkdf2HmacSha256MatchesRfc7914) {
    // 64 bytes are two SHA-256 outputs, so this also covers the joining of derived blocks.
    EXPECT_EQ(hexOf(Crypto::pbkdf2HmacSha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(hexOf(Crypto::pbkdf2HmacSha256("Password", "NaCl", 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(Crypto, Pbkdf2RefusesMeaninglessParameters) {
    // At least one iteration and one byte of output are required; otherwise the result is an empty
    // optional rather than an empty key.
    EXPECT_FALSE(Crypto::pbkdf2HmacSha256("password", "salt", 0, 32));
    EXPECT_FALSE(Crypto::pbkdf2HmacSha256("password", "salt", -1, 32));
    EXPECT_FALSE(Crypto::pbkdf2HmacSha256("password", "salt", 1, 0));
    EXPECT_FALSE(Crypto::pbkdf2HmacSha256("password", "salt", 1, -5));
}

// The AES-256 cases (13-15) of the GCM submission's test vectors, which NIST's GCM validation uses.
TEST(Crypto, AesGcmSealMatchesPublishedVectors) {
    struct Case {
        const char* key;
        const char* nonce;
        const char* plaintext;
        const char* ciphertextAndTag;
    };
    const QList<Case> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ciphertextAndTag);
        EXPECT_EQ(hexOf(Crypto::aesGcmSeal(hex(c.key), hex(c.nonce), hex(c.plaintext))), c.ciphertextAndTag);
        EXPECT_EQ(hexOf(Crypto::aesGcmOpen(hex(c.key), hex(c.nonce), hex(c.ciphertextAndTag))), c.plaintext);
    }
}

TEST(Crypto, AesGcmOpenRefusesTamperingAndWrongSizes) {
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray plaintext = "the clip that must not be read or altered";
    const std::optional<QByteArray> combined = Crypto::aesGcmSealCombined(key, plaintext);
    ASSERT_TRUE(combined);
    // 41 bytes of text make a box of 69. The offsets used below, 12 for the ciphertext and the
    // last 16 for the tag, depend on this layout.
    ASSERT_EQ(combined->size(), 12 + plaintext.size() + 16);
    ASSERT_EQ(Crypto::aesGcmOpenCombined(key, *combined), plaintext);

    // Works on a copy, so the good box serves the other cases. One changed bit is enough: index 0
    // hits the nonce, 12 the first ciphertext byte and 68 the last tag byte.
    auto flipped = [&](qsizetype index) {
        QByteArray changed = *combined;
        changed[index] = char(changed[index] ^ 0x01);
        return changed;
    };
    struct Case {
        const char* what;
        QByteArray key;
        QByteArray combined;
    };
    QByteArray otherKey = key;
    otherKey[0] = char(otherKey[0] ^ 0x80);
    // 27 bytes is one short of the smallest possible box, 12 + 16 = 28. The key cases expect a
    // refusal for 16 bytes too, although AES itself has a 16-byte key size.
    const QList<Case> cases = {
        {"nonce changed", key, flipped(0)},
        {"ciphertext changed", key, flipped(12)},
        {"tag changed", key, flipped(combined->size() - 1)},
        {"tag cut short", key, combined->chopped(1)},
        {"a byte appended", key, *combined + '\0'},
        {"nonce and tag only, ciphertext dropped", key, combined->first(12) + combined->last(16)},
        {"shorter than nonce and tag", key, combined->first(27)},
        {"empty", key, {}},
        {"wrong key", otherKey, *combined},
        {"16-byte key", key.first(16), *combined},
        {"31-byte key", key.first(31), *combined},
        {"33-byte key", key + 'k', *combined},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Crypto::aesGcmOpenCombined(c.key, c.combined)) << c.what;

    // The caller-given nonce form checks the nonce size on both sides.
    const QByteArray sealed = combined->sliced(12);
    // Key and plaintext are good here, so when the seal refuses, the nonce length is the cause.
    for (qsizetype nonceLength : {0, 11, 13, 16}) {
        const QByteArray nonce(nonceLength, '\x01');
        EXPECT_FALSE(Crypto::aesGcmSeal(key, nonce, plaintext)) << nonceLength;
        EXPECT_FALSE(Crypto::aesGcmOpen(key, nonce, sealed)) << nonceLength;
    }
    EXPECT_FALSE(Crypto::aesGcmSeal(key.first(16), combined->first(12), plaintext));
    EXPECT_FALSE(Crypto::aesGcmSealCombined(key.first(16), plaintext));
}

TEST(Crypto, CombinedSealUsesAFreshNonceEachTime) {
    const QByteArray key = Crypto::randomBytes(32);
    const std::optional<QByteArray> first = Crypto::aesGcmSealCombined(key, "same text");
    const std::optional<QByteArray> second = Crypto::aesGcmSealCombined(key, "same text");
    ASSERT_TRUE(first && second);
    // A nonce used twice under one key breaks GCM's secrecy and its tags, so equal texts must
    // still get different first 12 bytes.
    EXPECT_NE(first->first(12), second->first(12));
    EXPECT_EQ(Crypto::aesGcmOpenCombined(key, *second), QByteArray("same text"));

    const std::optional<QByteArray> empty = Crypto::aesGcmSealCombined(key, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 28);
    const std::optional<QByteArray> opened = Crypto::aesGcmOpenCombined(key, *empty);
    // Success is tested apart from content, since an empty plaintext is a valid result and not a
    // refusal.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isEmpty());
}

// An independent implementation opens our box and we open its box.
TEST(Crypto, AesGcmInteroperatesWithPythonCryptography) {
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray ourPlaintext = QByteArray("sealed here \xe2\x9c\x93 ") + Crypto::randomBytes(300);
    const std::optional<QByteArray> ours = Crypto::aesGcmSealCombined(key, ourPlaintext);
    ASSERT_TRUE(ours);
    const QByteArray theirNonce = Crypto::randomBytes(12);
    const QByteArray theirPlaintext = Crypto::randomBytes(1000);

    // AESGCM takes and gives the tag behind the ciphertext, as our box does, so cutting off the
    // 12-byte nonce is all that is needed; None means no associated data. A tag that does not fit
    // makes decrypt raise, and Python then ends with a non-zero exit code.
    const QString script = QStringLiteral(R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, combined, nonce, plaintext = (bytes.fromhex(a) for a in sys.argv[1:5])
box = AESGCM(key)
print(box.decrypt(combined[:12], combined[12:], None).hex())
print(box.encrypt(nonce, plaintext, None).hex())
)");
    // Hex carries random bytes, zeros included, through the command line. The order must match the
    // unpacking of sys.argv in the script.
    const TestSupport::ProcessResult result = TestSupport::runPython(
        script, {QString::fromLatin1(key.toHex()), QString::fromLatin1(ours->toHex()),
                 QString::fromLatin1(theirNonce.toHex()), QString::fromLatin1(theirPlaintext.toHex())});
    ASSERT_TRUE(result.finished);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Without trimmed(), the newline after the second print would add an empty third element.
    const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(QByteArray::fromHex(lines[0]), ourPlaintext);
    EXPECT_EQ(Crypto::aesGcmOpen(key, theirNonce, QByteArray::fromHex(lines[1])), theirPlaintext);
}

TEST(Crypto, RandomBytesHaveTheAskedLength) {
    EXPECT_TRUE(Crypto::randomBytes(0).isEmpty());
    EXPECT_TRUE(Crypto::randomBytes(-3).isEmpty());
    const QByteArray a = Crypto::randomBytes(32);
    const QByteArray b = Crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two draws of 32 random bytes agree with a chance of 2^-256, so equal ones mean the generator
    // repeats itself.
    EXPECT_NE(a, b);
    EXPECT_NE(a, QByteArray(32, '\0'));
}

TEST(Crypto, ConstantTimeEqualsComparesContentAndLength) {
    struct Case {
        QByteArray a;
        QByteArray b;
        bool equal;
    };
    // The length is given for the last pair because a plain literal would end at the zero byte,
    // leaving just the letter a on both sides and hiding the difference.
    const QList<Case> cases = {
        {{}, {}, true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"", "a", false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crypto::constantTimeEquals(c.a, c.b), c.equal)
            << c.a.toHex().toStdString() << " vs " << c.b.toHex().toStdString();
}

// Opened in uneven pieces, a sealed box gives the one-shot plaintext and checks the tag at the end.
TEST(Crypto, AesGcmOpenerStreamsPiecesAndChecksTheTagLast) {
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray nonce = Crypto::randomBytes(12);
    const QByteArray plaintext = Crypto::randomBytes(100'003);
    const QByteArray sealed = *Crypto::aesGcmSeal(key, nonce, plaintext);
    // GCM keeps the length of the text, so the tag begins at plaintext.size(). Both views point
    // into sealed, which has to outlive them.
    const QByteArrayView ciphertext = QByteArrayView(sealed).first(plaintext.size());
    const QByteArrayView tag = QByteArrayView(sealed).last(16);

    // Each piece is decrypted to its own offset in out. Those bytes are unproven until finish()
    // accepts the tag, so the buffer is handed out only after that.
    const auto open = [&](QByteArrayView withTag, qsizetype piece) -> std::optional<QByteArray> {
        Crypto::AesGcmOpener opener(key, nonce);
        QByteArray out(ciphertext.size(), Qt::Uninitialized);
        for (qsizetype done = 0; done < ciphertext.size(); done += piece) {
            // The last piece may be shorter: with 7, 14'286 full pieces cover 100'002 bytes and
            // one byte is left.
            const qsizetype size = std::min(piece, ciphertext.size() - done);
            if (!opener.update(ciphertext.sliced(done, size), out.data() + done))
                return std::nullopt;
        }
        if (!opener.finish(withTag))
            return std::nullopt;
        return out;
    };
    for (qsizetype piece : {qsizetype(1) << 20, qsizetype(4096), qsizetype(7)})
        EXPECT_EQ(hexOf(open(tag, piece)), hexOf(plaintext)) << piece;

    QByteArray badTag = tag.toByteArray();
    badTag[0] = char(badTag.at(0) ^ 0x80);
    EXPECT_FALSE(open(badTag, 4096).has_value());
    EXPECT_FALSE(open(tag.first(15), 4096).has_value());

    // A constructor cannot return a refusal, so a wrong key or nonce size shows in isValid(), and
    // update() then fails too.
    Crypto::AesGcmOpener shortKey(key.first(16), nonce);
    EXPECT_FALSE(shortKey.isValid());
    char unused[1];
    EXPECT_FALSE(shortKey.update(QByteArrayView("x", 1), unused));
    EXPECT_FALSE(Crypto::AesGcmOpener(key, nonce.first(8)).isValid());

    // A spent opener takes nothing more.
    Crypto::AesGcmOpener once(key, Crypto::randomBytes(12));
    // finish() fails, since the tag belongs to another box, and it spends the opener even so.
    EXPECT_FALSE(once.finish(tag));
    EXPECT_FALSE(once.update(QByteArrayView("x", 1), unused));
}
