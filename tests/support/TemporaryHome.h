#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace TestSupport {

// Points HOME and the XDG data, config and cache folders at a fresh folder while it lives, so a test
// (and the programs it starts) sees a user account of its own; the old values come back afterwards.
class TemporaryHome final {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    QString path() const { return m_path; }

private:
    struct SavedVariable {
        const char* name;
        bool wasSet;
        QByteArray value;
    };

    QString m_path;
    std::vector<SavedVariable> m_saved;
};

} // namespace TestSupport
