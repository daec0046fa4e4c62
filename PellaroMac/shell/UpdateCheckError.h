#pragma once

#include <QString>
#include <exception>

// Why a release check ended without a decision. The checker drops these; they are told apart for
// the record and for tests.
class UpdateCheckError final : public std::exception {
public:
    enum class Kind {
        transport,          // no answer at all: no network, a time-out, a TLS failure
        unreadableManifest, // an answer whose body is not one release record (or is too large)
        insecureDownload,   // the release's download URL is not https
    };

    explicit UpdateCheckError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    const char* what() const noexcept override;

private:
    Kind m_kind;
};
