/*
 * Checks the room cryptography against fixed vectors and against a second implementation in
 * Python. A code yields a session with a key and a room ID; the key then enters the LAN nonce, the
 * LAN token and each sealing and opening. The shared constants build on each other: clipIV follows
 * from clipSeed and expectedKey, sealedHello from clipIV and expectedKey, so changing one means
 * recomputing those after it. Refusals are compared by kind: RoomConnectionError for text that
 * does not decode to a box, CryptoError for wrong sizes and failed authentication.
 */
#include "relay/RoomCrypto.h"
#include "platform/Base64.h"
#include "relay/CryptoError.h"
#include "relay/RoomConnectionError.h"
#include "relay/TextPayload.h"
#include "relay/WireJson.h"
#include "support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace RoomCrypto;

namespace {

// Expected values below were computed with Python's hashlib, hmac and cryptography, never with our
// own code, so they pin the four labels and every derivation rule across devices.
const QString code = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
const QByteArray expectedKey =
    QByteArray::fromHex("9adc6ff270291698fbc3b705fb780491ec8e88c8a979a67bef95350e6c2858b6");
const QString expectedRoomID =
    QStringLiteral("6f034ef357a515dc5cde7330c35fd17af6444d5fd98824e1758e5a3b5f8298c7");
const QString clipSeed = QStringLiteral(
    "3F2504E0-4F89-11D3-9A0C-0305E82C3301:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
// Sixteen base64 characters hold exactly 12 bytes, the nonce length, so there is no padding.
const QString clipIV = QStringLiteral("f27L71ntYBCkL82c");
// The 11 bytes of the greeting and the 16-byte tag make 27 bytes, or 36 base64 characters without
// padding. The slash in it matters: the url-safe case below replaces it.
const QString sealedHello = QStringLiteral("Uijgzj3lWkrudM82btFPFFqxjKkjucc/aFmU");

// It has the valid length of 32 bytes, so opening with it fails on authentication and not on the
// key size.
const QByteArray otherKey = QByteArray(32, '\x07');

// The kind of the Error that the call throws; none when it throws nothing or something else.
template <class Error, class Function>
std::optional<typename Error::Kind> errorKindOf(Function function) {
    try {
        function();
    } catch (const Error& error) {
        return error.kind();
    } catch (...) {
        // An empty optional never equals a kind, so a foreign exception shows up as a failed
        // EXPECT_EQ and does not leave the test body.
        return std::nullopt;
    }
    return std::nullopt;
}

// Fixes the error type, so a caller passes only its lambda and an exception of an unrelated type
// comes out as none.
template <class Function>
std::optional<RoomConnectionError::Kind> relayErrorOf(Function function) {
    return errorKindOf<RoomConnectionError>(function);
}

template <class Function>
std::optional<CryptoError::Kind> cryptoErrorOf(Function function) {
    return errorKindOf<CryptoError>(function);
}

} // namespace

TEST(RoomCrypto, DerivesTheSessionEveryDeviceDerives) {
    const RoomSession session = deriveSession(code);
    EXPECT_EQ(session.key, expectedKey);
    EXPECT_EQ(session.roomID, expectedRoomID);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(session.roomID).hasMatch());

    // The code is used byte for byte: another case is another room.
    const RoomSession lower = deriveSession(code.toLower());
    EXPECT_EQ(lower.roomID, "bd380f209ebd403171b4815c63a21e5d3c33f9a02b92667910bf2420c2b20af9");
    EXPECT_NE(lower.key, session.key);
}

TEST(RoomCrypto, LanNonceAndToken) {
    EXPECT_EQ(lanIV(clipSeed, expectedKey), clipIV);
    // This line changes only the seed and the last one only the key; both must enter the nonce.
    EXPECT_EQ(lanIV(QStringLiteral("xfer:msg-1:42"), expectedKey), "j8zdfc/dfEBolks6");
    EXPECT_EQ(lanIV(clipSeed, expectedKey).size(), 16);
    EXPECT_NE(lanIV(clipSeed, otherKey), clipIV);

    const QString token = lanAuthToken(expectedRoomID, expectedKey);
    EXPECT_EQ(token, "041df5c57d3235585b05729a25729d2c5e670666cc0476dc2c72994590d14d6a");
    EXPECT_TRUE(constantTimeEquals(token, lanAuthToken(expectedRoomID, expectedKey)));
    // The digits are the same, but the comparison must not fold case.
    EXPECT_FALSE(constantTimeEquals(token.toUpper(), token));
}

TEST(RoomCrypto, ConstantTimeEquals) {
    // Appending 0 or 1 to these 63 characters gives strings that differ only in the 64th place,
    // which a comparison that stops early would miss.
    const QString token = QString(63, QLatin1Char('a'));
    // The composed é and e with U+0301 look alike but must differ, so no Unicode normalization may
    // precede the comparison.
    const struct {
        QString a;
        QString b;
        bool equal;
    } cases[] = {
        {QString(), QString(), true},      {"abc", "abc", true},    {"abc", "abcd", false},
        {token + "0", token + "1", false}, {"é", "e\u0301", false}, {"", "a", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(constantTimeEquals(test.a, test.b), test.equal)
            << test.a.toStdString() << " / " << test.b.toStdString();
}

TEST(RoomCrypto, SealsUnderTheLanNonceDeterministically) {
    // A nonce handed in makes sealing repeatable, which is what allows a comparison with a fixed
    // vector.
    const SealedBytes first = encrypt(QByteArray("hello, room"), clipIV, expectedKey);
    EXPECT_EQ(first.iv, clipIV);
    EXPECT_EQ(base64Text(first.sealed), sealedHello);
    EXPECT_EQ(encrypt(QByteArray("hello, room"), clipIV, expectedKey).sealed, first.sealed);
    // decrypt takes the sealed bytes as base64 text, decryptBytes takes them raw; the nonce is
    // base64 for both.
    EXPECT_EQ(decrypt(clipIV, sealedHello, expectedKey), "hello, room");
    EXPECT_EQ(decryptBytes(clipIV, first.sealed, expectedKey), "hello, room");

    // Without a nonce each call picks a new one, so the caller has to keep fresh.iv to open the
    // box again.
    const SealedBytes fresh = encrypt(QByteArray("hello, room"), std::nullopt, expectedKey);
    const SealedBytes again = encrypt(QByteArray("hello, room"), std::nullopt, expectedKey);
    EXPECT_EQ(decodeBase64Strict(fresh.iv).value_or(QByteArray()).size(), 12);
    EXPECT_NE(fresh.iv, again.iv);
    EXPECT_NE(fresh.sealed, again.sealed);
    EXPECT_EQ(decryptBytes(fresh.iv, fresh.sealed, expectedKey), "hello, room");
}

TEST(RoomCrypto, OpeningRefusesMalformedBoxes) {
    const SealedBytes empty = encrypt(QByteArray(), clipIV, expectedKey);
    // An empty text seals to the tag alone. That makes 16 bytes the smallest box, and the 15 bytes
    // in the table below fall just under it.
    ASSERT_EQ(empty.sealed.size(), 16);
    EXPECT_EQ(decrypt(clipIV, base64Text(empty.sealed), expectedKey), QByteArray());

    using Kind = RoomConnectionError::Kind;
    // Each row spoils one of the two texts and keeps the other valid, so a refusal can only come
    // from the spoiled one.
    const struct {
        const char* name;
        QString iv;
        QString ct;
    } invalid[] = {
        {"ct of 15 bytes", clipIV, base64Text(QByteArray(15, 'x'))},
        {"space in iv", "f27L71nt YBCkL82c", sealedHello},
        {"line break in ct", clipIV, sealedHello.left(8) + "\n" + sealedHello.mid(8)},
        {"ct without padding", clipIV, QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAA")},
        {"url-safe letters", clipIV, QString(sealedHello).replace('/', '_')},
        {"iv not base64", QStringLiteral("!!!!"), sealedHello},
    };
    for (const auto& test : invalid)
        EXPECT_EQ(relayErrorOf([&] { decrypt(test.iv, test.ct, expectedKey); }), Kind::invalidResponse)
            << test.name;
    EXPECT_EQ(
        relayErrorOf([&] { encrypt(QByteArray("x"), QStringLiteral("f27L71nt YBCkL82c"), expectedKey); }),
        Kind::invalidResponse);

    // The tag follows the ciphertext: of the 27 bytes, 0 to 10 are text and 11 to 26 are tag.
    // Flipping a bit in the last byte therefore damages only the tag, and in byte 0 only the text.
    QByteArray changedTag = decodeBase64Strict(sealedHello).value();
    changedTag[changedTag.size() - 1] = char(changedTag.back() ^ 1);
    QByteArray changedText = decodeBase64Strict(sealedHello).value();
    changedText[0] = char(changedText.front() ^ 1);
    using Crypto = CryptoError::Kind;
    EXPECT_EQ(cryptoErrorOf([&] { decrypt(clipIV, sealedHello, otherKey); }), Crypto::authenticationFailure);
    EXPECT_EQ(cryptoErrorOf([&] { decryptBytes(clipIV, changedTag, expectedKey); }),
              Crypto::authenticationFailure);
    EXPECT_EQ(cryptoErrorOf([&] { decryptBytes(clipIV, changedText, expectedKey); }),
              Crypto::authenticationFailure);

    // Only 12-byte nonces are accepted, sealing or opening.
    const QString longNonce = base64Text(QByteArray(16, 'n'));
    // Both nonces are valid base64, so they pass the decoding and fail on their size, with a
    // different kind of error.
    const QString shortNonce = base64Text(QByteArray(8, 'n'));
    EXPECT_EQ(cryptoErrorOf([&] { decrypt(longNonce, sealedHello, expectedKey); }),
              Crypto::incorrectParameterSize);
    EXPECT_EQ(cryptoErrorOf([&] { decrypt(shortNonce, sealedHello, expectedKey); }),
              Crypto::incorrectParameterSize);
    EXPECT_EQ(cryptoErrorOf([&] { encrypt(QByteArray("x"), longNonce, expectedKey); }),
              Crypto::incorrectParameterSize);
    // AES also knows 16-byte keys, but here such a key has to be refused.
    EXPECT_EQ(cryptoErrorOf([&] { encrypt(QByteArray("x"), std::nullopt, QByteArray(16, 'k')); }),
              Crypto::incorrectParameterSize);
}

TEST(RoomCrypto, PayloadsOpenInPythonAndPythonPayloadsOpenHere) {
    const TextPayload payload{QStringLiteral("Grüße 🌍"), QStringLiteral("mac-1"), QStringLiteral("Studio")};
    const EncryptedPayload sealed = sealPayload(WireJson::encode(payload), expectedKey);

    // The script passes None as associated data, so a box sealed with some would not open. Sorted
    // keys and UTF-8 bytes written straight to the buffer make the output comparable as text.
    const QString openInPython = QStringLiteral(R"(
import base64, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, iv, ct = bytes.fromhex(sys.argv[1]), base64.b64decode(sys.argv[2], validate=True), base64.b64decode(sys.argv[3], validate=True)
record = json.loads(AESGCM(key).decrypt(iv, ct, None))
sys.stdout.buffer.write(json.dumps(record, sort_keys=True, ensure_ascii=False).encode())
)");
    // The script reads these as sys.argv[1] to sys.argv[3], so the order must stay key, nonce,
    // sealed bytes.
    const TestSupport::ProcessResult opened = TestSupport::runPython(
        openInPython, {QString::fromLatin1(expectedKey.toHex()), sealed.iv, sealed.ct});
    ASSERT_EQ(opened.exitCode, 0) << opened.standardError.constData();
    EXPECT_EQ(QString::fromUtf8(opened.standardOutput),
              QStringLiteral(R"({"deviceName": "Studio", "from": "mac-1", "text": "Grüße 🌍"})"));

    // The nonce is random, so there is no fixed output to compare; the printed JSON is decoded and
    // opened instead. json.dumps writes the check mark as an ASCII escape, which the reader has to
    // resolve.
    const QString sealInPython = QStringLiteral(R"(
import base64, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, nonce = bytes.fromhex(sys.argv[1]), os.urandom(12)
ct = AESGCM(key).encrypt(nonce, json.dumps({"text": "from the phone ✓", "from": "phone-7"}).encode(), None)
print(json.dumps({"iv": base64.b64encode(nonce).decode(), "ct": base64.b64encode(ct).decode()}))
)");
    const TestSupport::ProcessResult produced =
        TestSupport::runPython(sealInPython, {QString::fromLatin1(expectedKey.toHex())});
    ASSERT_EQ(produced.exitCode, 0) << produced.standardError.constData();
    const std::optional<EncryptedPayload> fromPhone =
        WireJson::decode<EncryptedPayload>(produced.standardOutput);
    ASSERT_TRUE(fromPhone.has_value());
    const std::optional<TextPayload> text =
        WireJson::decode<TextPayload>(openPayload(*fromPhone, expectedKey));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->text, QStringLiteral("from the phone ✓"));
    EXPECT_EQ(text->from, "phone-7");
    EXPECT_FALSE(text->deviceName.has_value());
}
