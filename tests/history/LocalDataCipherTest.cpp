/*
 * Pins down the sealed box format and the errors raised when a box does not open. Text and data
 * become a compact JSON object, with the data in base64, which is then encrypted into nonce,
 * ciphertext and tag. Most checks seal with one cipher and open again, while some open the box
 * directly through Crypto to look at the JSON itself. Failures are told apart by kind: a box too
 * short, one that fails authentication, and one that authenticates but holds an unacceptable
 * payload.
 */
#include "history/LocalDataCipher.h"
#include "platform/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

const QByteArray key =
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller goes on with an empty array.
QByteArray plaintextOf(const QByteArray& box) {
    const std::optional<QByteArray> plaintext = Crypto::aesGcmOpenCombined(key, box);
    EXPECT_TRUE(plaintext);
    return plaintext.value_or(QByteArray());
}

// Gives nullopt when the call does not throw, so comparing the result with a kind also fails for a
// box that opens. Exceptions of other types are not caught here and fail the test.
template <typename Call>
std::optional<SealedBoxError::Kind> openFailure(Call call) {
    try {
        call();
    } catch (const SealedBoxError& error) {
        return error.kind();
    }
    return std::nullopt;
}

} // namespace

TEST(LocalDataCipher, KeyBytesMustBe32Long) {
    // The list includes 16, a valid AES key length in general, and both neighbours of 32, so
    // rounding or truncating a key to fit would show.
    for (const qsizetype length : {0, 16, 31, 33, 64}) {
        try {
            LocalDataCipher cipher(QByteArray(length, 'k'));
            ADD_FAILURE() << "accepted a key of " << length << " bytes";
        } catch (const LocalDataCipherError& error) {
            EXPECT_EQ(error.kind(), LocalDataCipherError::Kind::invalidKey);
            EXPECT_EQ(error.localizedDescription(),
                      QStringLiteral("The local clipboard encryption key is invalid."));
        }
    }
    EXPECT_NO_THROW(LocalDataCipher(QByteArray(32, 'k')));
}

TEST(LocalDataCipher, SealedPayloadCarriesOnlyThePresentMembers) {
    const LocalDataCipher cipher(key);
    // With neither member present there is no box at all, rather than a box around an empty
    // object.
    EXPECT_EQ(cipher.seal(std::nullopt, std::nullopt), std::nullopt);

    struct Case {
        std::optional<QString> text;
        std::optional<QByteArray> data;
        QJsonObject expected;
    };
    // In the second case the bytes 00 ff 10 split into the six-bit groups 0, 15, 60 and 16, which
    // base64 writes as AP8Q. The third case uses empty but present values, which must stay
    // distinct from absent ones.
    const QList<Case> cases = {
        {QStringLiteral("héllo \"x\"\n"), std::nullopt, {{"text", "héllo \"x\"\n"}}},
        {std::nullopt, QByteArray("\x00\xff\x10", 3), {{"data", "AP8Q"}}},
        {QString(), QByteArray(), {{"text", ""}, {"data", ""}}},
        {QStringLiteral("t"), QByteArray("ab"), {{"text", "t"}, {"data", "YWI="}}},
    };
    for (const Case& entry : cases) {
        const std::optional<QByteArray> box = cipher.seal(entry.text, entry.data);
        ASSERT_TRUE(box);
        const QByteArray plaintext = plaintextOf(*box);
        // The 28 extra bytes are a 12-byte nonce and a 16-byte tag. Empty text with empty data
        // gives 21 bytes of JSON and so a box of 49.
        EXPECT_EQ(box->size(), plaintext.size() + 28);
        EXPECT_FALSE(plaintext.contains('\n')) << "compact JSON";
        EXPECT_EQ(QJsonDocument::fromJson(plaintext).object(), entry.expected) << plaintext.constData();
        // An empty text or empty bytes come back empty, not absent.
        const auto [text, data] = cipher.open(box);
        EXPECT_EQ(text, entry.text);
        EXPECT_EQ(data, entry.data);
    }
}

TEST(LocalDataCipher, ContentOfEverySizeRoundTripsThroughTheBox) {
    const LocalDataCipher cipher(key);
    // The small sizes cover each base64 padding case. The last is 3145729 bytes, one more than a
    // multiple of three, so a large payload also ends in two padding characters.
    for (const qsizetype size : {0, 1, 2, 3, 4, 5, 1000, 3 * 1024 * 1024 + 1}) {
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype index = 0; index < size; ++index)
            data[index] = char(index * 7 + size);
        // Runs each size without text and with a text whose quote and backslash need JSON
        // escaping.
        for (const std::optional<QString>& text :
             {std::optional<QString>(), std::optional<QString>(u"t\"\\é"_qs)}) {
            const std::optional<QByteArray> box = cipher.seal(text, data);
            ASSERT_TRUE(box.has_value());
            const auto [openedText, openedData] = cipher.open(*box);
            EXPECT_EQ(openedText, text) << size;
            EXPECT_EQ(openedData, data) << size;
            // The box is the standard combined form: another opener reads the same JSON.
            const std::optional<QByteArray> plaintext = Crypto::aesGcmOpenCombined(key, *box);
            ASSERT_TRUE(plaintext.has_value());
            EXPECT_EQ(QJsonDocument::fromJson(*plaintext).object().value("data").toString().toLatin1(),
                      data.toBase64());
        }
    }
}

TEST(LocalDataCipher, EachSealTakesAFreshNonce) {
    const LocalDataCipher cipher(key);
    const std::optional<QByteArray> first = cipher.seal(QStringLiteral("same"), std::nullopt);
    const std::optional<QByteArray> second = cipher.seal(QStringLiteral("same"), std::nullopt);
    ASSERT_TRUE(first && second);
    // The nonce is the first 12 bytes of the box. Key and text are equal in both calls, so a
    // difference here can only come from the nonce itself.
    EXPECT_NE(first->left(12), second->left(12));
    EXPECT_NE(*first, *second);
    EXPECT_EQ(cipher.open(first).first, QStringLiteral("same"));
    EXPECT_EQ(cipher.open(second).first, QStringLiteral("same"));
}

TEST(LocalDataCipher, DamagedOrForeignBoxesDoNotOpen) {
    const LocalDataCipher cipher(key);
    const auto [text, data] = cipher.open(std::nullopt);
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(data, std::nullopt);

    // 27 is one byte short of the smallest possible box, and is refused for its size before
    // authentication is considered.
    for (const qsizetype length : {0, 1, 27})
        EXPECT_EQ(openFailure([&] { cipher.open(QByteArray(length, '\0')); }),
                  SealedBoxError::Kind::incorrectParameterSize)
            << length;
    // 28 bytes is an empty ciphertext with a nonce and a tag: long enough, but not authentic.
    EXPECT_EQ(openFailure([&] { cipher.open(QByteArray(28, '\0')); }),
              SealedBoxError::Kind::authenticationFailure);

    const QByteArray box = *cipher.seal(QStringLiteral("secret"), QByteArray("bytes"));
    // The payload is 35 bytes of JSON, so the box has 63 bytes and the loops try 504 single-bit
    // changes, covering nonce, ciphertext and tag alike.
    for (qsizetype byte = 0; byte < box.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // A new copy per round keeps exactly one bit changed; flipping in place would pile up
            // the changes.
            QByteArray flipped = box;
            flipped[byte] = char(flipped[byte] ^ (1 << bit));
            EXPECT_EQ(openFailure([&] { cipher.open(flipped); }), SealedBoxError::Kind::authenticationFailure)
                << "byte " << byte << " bit " << bit;
        }
    }
    const LocalDataCipher other(QByteArray(32, 'o'));
    EXPECT_EQ(openFailure([&] { other.open(box); }), SealedBoxError::Kind::authenticationFailure);
}

TEST(LocalDataCipher, PayloadsWrittenByOtherImplementationsAreReadStrictly) {
    const LocalDataCipher cipher(key);
    struct Case {
        const char* json;
        bool opens;
        std::optional<QString> text;
        std::optional<QByteArray> data;
    };
    // Null counts as absent, unknown members are ignored, and of two equal names the later one
    // wins. A wrong type, missing base64 padding, a space inside base64, a top-level array or
    // cut-off JSON refuses the whole payload, even when the other member is fine.
    const QList<Case> cases = {
        {R"({"data":"YWI=","text":"a\/b"})", true, QStringLiteral("a/b"), QByteArray("ab")},
        {R"({})", true, std::nullopt, std::nullopt},
        {R"({"text":null,"extra":[1,2]})", true, std::nullopt, std::nullopt},
        {R"({"text":"\u00e9"})", true, QStringLiteral("é"), std::nullopt},
        {R"({"data":"YWI"})", false, {}, {}},
        {R"({"data":"YW I="})", false, {}, {}},
        {R"({"text":5})", false, {}, {}},
        {R"({"data":true})", false, {}, {}},
        {R"(["text"])", false, {}, {}},
        {R"({"text":"a")", false, {}, {}},
        // Shapes close to the one this program writes, which its quick reader must leave to the full one.
        {R"({"data":"\/\/8="})", true, std::nullopt, QByteArray("\xff\xff")},
        {R"({"data":"YWI=","text":"x","extra":1})", true, QStringLiteral("x"), QByteArray("ab")},
        {R"({"data":"YWI=" ,"text":"q\"}"})", true, QStringLiteral("q\"}"), QByteArray("ab")},
        {R"({"data":"YWI=","data":"YWJj"})", true, std::nullopt, QByteArray("abc")},
        {R"({"data":"YWI=","text":5})", false, {}, {}},
        {R"({"data":"YWI","text":"x"})", false, {}, {}},
    };
    for (const Case& entry : cases) {
        // This overload seals the given JSON bytes directly, so the box authenticates and a
        // refusal can only come from reading the payload.
        const QByteArray box = cipher.seal(QByteArray(entry.json));
        if (!entry.opens) {
            EXPECT_EQ(openFailure([&] { cipher.open(box); }), SealedBoxError::Kind::invalidPayload)
                << entry.json;
            continue;
        }
        const auto [text, data] = cipher.open(box);
        EXPECT_EQ(text, entry.text) << entry.json;
        EXPECT_EQ(data, entry.data) << entry.json;
    }
}
