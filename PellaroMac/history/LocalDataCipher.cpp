/*
 * Turns a clip's text and bytes into one authenticated box and back. Sealing writes compact JSON
 * behind room for the nonce and encrypts it in the same buffer; opening decrypts in place, reads
 * the JSON and wipes the buffer. Reading first tries the layout the writer produces for clips with
 * bytes, then falls back to a full JSON parse. The key is settled at construction, from the
 * caller, the keyring or a new random key that has been stored, and the later calls only read it.
 */
#include "history/LocalDataCipher.h"

#include "platform/Base64.h"
#include "platform/Crypto.h"
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/crypto.h>

namespace {

const QString textKey = QStringLiteral("text");
const QString dataKey = QStringLiteral("data");

// Shared by the writer and the quick reader. Changing a literal or the member order on one side
// only sends payloads with bytes to the full reader.
constexpr QByteArrayView dataMember = R"({"data":")";
constexpr QByteArrayView textMember = R"("text":)";

// A JSON string literal of the text, quotes included.
QByteArray jsonString(const QString& text) {
    // The text is wrapped in an array so the JSON writer does the escaping, then the brackets are
    // cut off: ["a"] becomes "a".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The payload's JSON after what `out` holds, written in one pass: the bytes' base64 goes straight
// into place instead of through a text and a document of its own.
void appendPayloadJson(QByteArray& out, const std::optional<QString>& text,
                       const std::optional<QByteArray>& data) {
    const QByteArray encodedText = text ? jsonString(*text) : QByteArray();
    // The fixed 32 covers the member names and punctuation, 19 bytes at most. Base64 takes 4
    // characters per started group of 3 bytes, so 10 bytes need 16. Room for the tag is included
    // so that sealing need not grow the buffer.
    out.reserve(out.size() + 32 + (data ? (data->size() + 2) / 3 * 4 : 0) + encodedText.size() +
                Crypto::aesGcmTagLength);
    if (data) {
        out.append(dataMember);
        appendBase64(out, *data);
        out.append('"');
    } else {
        // Without bytes the result is {"text":"a"}, or {} when the text is absent too.
        out.append('{');
    }
    if (text) {
        if (data)
            out.append(',');
        out.append(textMember);
        out.append(encodedText);
    }
    out.append('}');
}

// The layouts this program writes, read without building a document: none when the JSON has any
// other shape (another writer's member order, escapes in the base64), which the full reader takes.
std::optional<ClipboardContentPayload> readWrittenLayout(QByteArrayView json) {
    // A text-only payload starts with the other member, so it also goes to the full reader.
    if (!json.startsWith(dataMember))
        return std::nullopt;
    // Base64 has no quote character, so the first one ends the value, unless a backslash shows
    // that the string uses escapes.
    const qsizetype end = json.indexOf('"', dataMember.size());
    if (end < 0)
        return std::nullopt;
    const QByteArrayView encoded = json.sliced(dataMember.size(), end - dataMember.size());
    if (encoded.contains('\\'))
        return std::nullopt;
    ClipboardContentPayload payload;
    const QByteArrayView rest = json.sliced(end + 1);
    if (rest != "}") {
        if (!rest.startsWith(",") || !rest.sliced(1).startsWith(textMember) || !rest.endsWith("}"))
            return std::nullopt;
        // For a rest of ,"text":"a"} the literal starts at 8 and is 12 - 2 - 7 = 3 bytes long. The
        // length cannot go negative: the prefix ends in a colon, so the closing brace checked
        // above is a further byte.
        const QByteArrayView literal =
            rest.sliced(1 + textMember.size(), rest.size() - 2 - textMember.size());
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray("[") + literal.toByteArray() + QByteArray("]"));
        // Exactly one string must come out. Further members after the text make the array
        // malformed, and a null text is no string; both are left to the full reader.
        if (!document.isArray() || document.array().size() != 1 || !document.array().first().isString())
            return std::nullopt;
        payload.text = document.array().first().toString();
    }
    payload.data = decodeBase64Strict(encoded);
    // The layout has matched by now, so bad base64 fails the payload here instead of being tried
    // again by the full reader.
    if (!payload.data)
        throw SealedBoxError(SealedBoxError::Kind::invalidPayload);
    return payload;
}

} // namespace

// Members are initialised in declaration order, m_kind before m_what, so the description already
// sees the kind.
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
    case Kind::keychainUnreadable:
        return QCoreApplication::translate(
            "LocalDataCipherError", "Pellaro could not read its local encryption key from the keyring.");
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
    QByteArray json;
    appendPayloadJson(json, text, data);
    return json;
}

ClipboardContentPayload ClipboardContentPayload::fromJson(QByteArrayView json) {
    if (std::optional<ClipboardContentPayload> written = readWrittenLayout(json))
        return std::move(*written);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &parseError);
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
    // Given bytes bypass the keyring completely: nothing is looked up or stored.
    if (keyData) {
        if (keyData->size() != keyLength)
            throw LocalDataCipherError(LocalDataCipherError::Kind::invalidKey);
        m_key = *keyData;
        return;
    }
    const QList<QByteArray> keys = storedKeys();
    m_key = keys.isEmpty() ? createStoredKey() : keys.first();
}

QList<QByteArray> LocalDataCipher::storedKeys() {
    const Keychain::ReadAllResult stored =
        Keychain::readAllItems(QString::fromLatin1(Keychain::localHistoryKeyAccount));
    if (!stored.reachable)
        throw LocalDataCipherError(LocalDataCipherError::Kind::keychainUnreadable);
    QList<QByteArray> keys;
    for (const QByteArray& secret : stored.secrets) {
        // An item of another length is skipped without an error. If there is nothing else, the
        // list stays empty and the constructor creates a key.
        if (secret.size() == keyLength)
            keys.append(secret);
    }
    // A locked item may be the real key: making a new one now would orphan every sealed row.
    if (keys.isEmpty() && stored.unreadable > 0)
        throw LocalDataCipherError(LocalDataCipherError::Kind::keychainUnreadable);
    return keys;
}

QByteArray LocalDataCipher::createStoredKey() {
    QByteArray fresh = Crypto::randomBytes(keyLength);
    // The key is stored before it is returned, so nothing gets sealed under a key that was not
    // saved.
    if (!saveKeychainData(fresh, QString::fromLatin1(Keychain::localHistoryKeyAccount), true))
        throw LocalDataCipherError(LocalDataCipherError::Kind::keychainUnavailable);
    return fresh;
}

bool LocalDataCipher::canOpen(const QByteArray& box) const {
    // The plaintext is dropped and not read as JSON, so a box holding something other than a
    // payload still counts as openable.
    return box.size() >= boxOverhead && Crypto::aesGcmOpenCombined(m_key, box).has_value();
}

std::optional<QByteArray> LocalDataCipher::seal(const std::optional<QString>& text,
                                                const std::optional<QByteArray>& data) const {
    // Only absence counts here: an empty text is present and seals as {"text":""}.
    if (!text && !data)
        return std::nullopt;
    // The JSON is written behind room for the nonce and sealed where it lies: one buffer of the
    // box's final size, whatever the content's size.
    QByteArray box(Crypto::aesGcmNonceLength, Qt::Uninitialized);
    appendPayloadJson(box, text, data);
    if (!Crypto::aesGcmSealInPlace(m_key, box))
        throw LocalDataCipherError(LocalDataCipherError::Kind::invalidKey);
    return box;
}

// Seals the bytes as they are, without the JSON wrapping. open() can read such a box only if the
// plaintext is itself payload JSON.
QByteArray LocalDataCipher::seal(QByteArrayView plaintext) const {
    std::optional<QByteArray> box = Crypto::aesGcmSealCombined(m_key, plaintext);
    if (!box)
        throw LocalDataCipherError(LocalDataCipherError::Kind::invalidKey);
    return std::move(*box);
}

QString LocalDataCipher::keyedFingerprint(const QString& fingerprint) const {
    // The view ends at the label's terminating zero, which is not hashed. Another label or at-rest
    // key changes all fingerprints, so stored ones would no longer match.
    const QByteArray subkey = Crypto::hmacSha256(m_key, QByteArrayView(fingerprintKeyLabel));
    return QString::fromLatin1(Crypto::hmacSha256(subkey, fingerprint.toUtf8()).toHex());
}

std::pair<std::optional<QString>, std::optional<QByteArray>>
LocalDataCipher::open(const std::optional<QByteArray>& box) const {
    if (!box)
        return {std::nullopt, std::nullopt};
    // Works on a copy, as the other overload decrypts and wipes the bytes it is given.
    return open(std::optional<QByteArray>(*box));
}

std::pair<std::optional<QString>, std::optional<QByteArray>>
LocalDataCipher::open(std::optional<QByteArray>&& box) const {
    if (!box)
        return {std::nullopt, std::nullopt};
    // A box of exactly 28 bytes passes this check, but its empty plaintext then fails as an
    // invalid payload.
    if (box->size() < boxOverhead)
        throw SealedBoxError(SealedBoxError::Kind::incorrectParameterSize);
    // Opened where it lies; the plaintext is read from the box's own bytes and then wiped with it.
    QByteArray opened = std::move(*box);
    if (!Crypto::aesGcmOpenInPlace(m_key, opened))
        throw SealedBoxError(SealedBoxError::Kind::authenticationFailure);
    // Skips the nonce in front and leaves out the tag behind: a 40-byte box holds 12 bytes of
    // plaintext. The view points into the buffer, so the payload must be read before the wipe.
    const QByteArrayView plaintext =
        QByteArrayView(opened).sliced(Crypto::aesGcmNonceLength, opened.size() - boxOverhead);
    ClipboardContentPayload payload;
    try {
        payload = ClipboardContentPayload::fromJson(plaintext);
    } catch (...) {
        // A payload that fails to parse has still been decrypted, so the buffer is wiped on this
        // path too before the error goes on unchanged.
        OPENSSL_cleanse(opened.data(), size_t(opened.size()));
        throw;
    }
    OPENSSL_cleanse(opened.data(), size_t(opened.size()));
    return {std::move(payload.text), std::move(payload.data)};
}
