#pragma once

#include <QString>
#include <exception>

// A failure inside AES-GCM: a key or nonce of a size the cipher refuses, or a sealed box that does
// not authenticate (wrong room key, changed ciphertext or tag).
class CryptoError final : public std::exception {
public:
    enum class Kind { incorrectParameterSize, authenticationFailure };

    static inline constexpr char incorrectParameterSizeText[] = "The key or nonce has the wrong size.";
    static inline constexpr char authenticationFailureText[] =
        "The encrypted data could not be authenticated.";

    explicit CryptoError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
};
