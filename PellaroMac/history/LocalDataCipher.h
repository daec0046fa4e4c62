#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <utility>

class LocalDataCipherError final : public std::exception {
public:
    // keychainUnavailable: a new key could not be stored; keychainUnreadable: the keyring could not
    // be asked, or its items stayed locked, so whether a key exists is not known.
    enum class Kind { invalidKey, keychainUnavailable, keychainUnreadable };

    explicit LocalDataCipherError(Kind kind);

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const LocalDataCipherError& other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
    std::string m_what;
};

// Why a sealed box did not open. The store treats every such row as unreadable, so these texts never
// reach the user.
class SealedBoxError final : public std::exception {
public:
    enum class Kind { incorrectParameterSize, authenticationFailure, invalidPayload };

    explicit SealedBoxError(Kind kind);

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    std::string m_what;
};

// The plaintext of one sealed box: compact JSON with the members "text" and "data" (standard base64),
// each left out when absent.
struct ClipboardContentPayload {
    std::optional<QString> text;
    std::optional<QByteArray> data;

    QByteArray toJson() const;
    // Throws SealedBoxError::invalidPayload for anything but such an object.
    static ClipboardContentPayload fromJson(QByteArrayView json);

    bool operator==(const ClipboardContentPayload&) const = default;
};

// The at-rest cipher of the clip history: AES-256-GCM under one 32-byte key. A box is the nonce, the
// ciphertext and the tag, 28 bytes longer than its plaintext.
class LocalDataCipher final {
public:
    static constexpr qsizetype keyLength = 32;
    static constexpr qsizetype boxOverhead = 28;

    // With bytes, they must be 32 long (else invalidKey). Without, the first 32-byte key stored
    // under "local-history-key-v1" is used, or a new one is created when none exists.
    explicit LocalDataCipher(const std::optional<QByteArray>& keyData = std::nullopt);

    // Every 32-byte key stored under "local-history-key-v1", in the keyring's order. Throws
    // keychainUnreadable when the keyring cannot be asked, or when no such key could be read while
    // some item stayed locked: a locked item never counts as missing.
    static QList<QByteArray> storedKeys();
    // Makes a new random key and stores it; items of another length are overwritten, a 32-byte item
    // never is, as there is none when this is called. Throws keychainUnavailable when it cannot be
    // stored.
    static QByteArray createStoredKey();

    // Whether the box was sealed under this key (it authenticates).
    bool canOpen(const QByteArray& box) const;

    // Absent when both are absent.
    std::optional<QByteArray> seal(const std::optional<QString>& text,
                                   const std::optional<QByteArray>& data) const;
    QByteArray seal(QByteArrayView plaintext) const;
    // An absent box opens to (absent, absent); throws SealedBoxError.
    std::pair<std::optional<QString>, std::optional<QByteArray>>
    open(const std::optional<QByteArray>& box) const;
    // The same, opening the box in its own bytes (no second buffer of its size).
    std::pair<std::optional<QString>, std::optional<QByteArray>> open(std::optional<QByteArray>&& box) const;

    // The label of the subkey that fingerprints are keyed with: HMAC-SHA256 of the label under the
    // at-rest key, so the key itself never signs anything but boxes.
    static constexpr char fingerprintKeyLabel[] = "pellaro-fingerprint-v1";
    // A clip's fingerprint as the history file stores it: HMAC-SHA256 under the fingerprint subkey,
    // 64 lower-case hexadecimal digits. The plain hash of a short text can be found by trying
    // candidates; this cannot without the key.
    QString keyedFingerprint(const QString& fingerprint) const;

private:
    QByteArray m_key;
};
