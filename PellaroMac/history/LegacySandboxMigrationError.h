#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A file-system step of the legacy migration that failed. The text names the files involved and the
// system's reason (or the setting's key); it is written to the migration's one log line.
class LegacySandboxMigrationError final : public std::exception {
public:
    enum class Kind {
        folderUnavailable,
        copyFailed,
        removeFailed,
        moveFailed,
        syncFailed,
        databaseUnreadable,
        preferenceNotStored,
    };

    LegacySandboxMigrationError(Kind kind, QString path, QString detail, QString otherPath = {});

    Kind kind() const { return m_kind; }
    QString path() const { return m_path; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
    QString m_otherPath;
    QByteArray m_what;
};
