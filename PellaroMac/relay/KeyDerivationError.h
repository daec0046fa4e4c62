#pragma once

#include <QString>
#include <exception>

// A session could not be derived from a sync code. The sync code never appears in it.
class KeyDerivationError final : public std::exception {
public:
    static inline constexpr char domain[] = "Pellaro.Crypto";
    static inline constexpr char failedText[] = "PBKDF2 failed";
    // OpenSSL reports a refusal without a status of its own; this stands for it.
    static constexpr int refusedStatus = -1;

    explicit KeyDerivationError(int code = refusedStatus) : m_code(code) {}

    int code() const { return m_code; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return failedText; }

private:
    int m_code;
};
