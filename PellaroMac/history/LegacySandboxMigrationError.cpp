/*
 * Turns a failed migration step into one translatable sentence. The constructor stores the kind
 * and its strings, then builds the sentence once as UTF-8, so what() only hands out a pointer into
 * this object.
 */
#include "history/LegacySandboxMigrationError.h"

#include <QCoreApplication>

LegacySandboxMigrationError::LegacySandboxMigrationError(Kind kind, QString path, QString detail,
                                                         QString otherPath)
    : m_kind(kind), m_path(std::move(path)), m_detail(std::move(detail)), m_otherPath(std::move(otherPath)) {
    // Runs in the body because localizedDescription() reads the members set by the initialiser
    // list.
    m_what = localizedDescription().toUtf8();
}

QString LegacySandboxMigrationError::localizedDescription() const {
    const char* context = "LegacySandboxMigration";
    switch (m_kind) {
    case Kind::folderUnavailable:
        // The multi-argument arg() fills its places in one pass, so a path that itself contains
        // “%2” is left as it is.
        return QCoreApplication::translate(context, "The folder “%1” couldn’t be created: %2")
            .arg(m_path, m_detail);
    case Kind::copyFailed:
        return QCoreApplication::translate(context, "“%1” couldn’t be copied to “%2”: %3")
            .arg(m_path, m_otherPath, m_detail);
    case Kind::removeFailed:
        return QCoreApplication::translate(context, "“%1” couldn’t be removed: %2").arg(m_path, m_detail);
    case Kind::moveFailed:
        return QCoreApplication::translate(context, "“%1” couldn’t be moved to “%2”: %3")
            .arg(m_path, m_otherPath, m_detail);
    case Kind::syncFailed:
        return QCoreApplication::translate(context, "“%1” couldn’t be written to disk: %2")
            .arg(m_path, m_detail);
    case Kind::databaseUnreadable:
        return QCoreApplication::translate(context, "“%1” couldn’t be read as a history database: %2")
            .arg(m_path, m_detail);
    // Here the detail carries the setting's key and the path its destination, hence the swapped
    // order.
    case Kind::preferenceNotStored:
        return QCoreApplication::translate(context, "The setting “%1” couldn’t be stored in “%2”.")
            .arg(m_detail, m_path);
    }
    return m_detail;
}
