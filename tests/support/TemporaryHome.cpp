/*
 * Records the state of four environment variables, redirects them below a new folder, and writes
 * that state back on destruction.
 */
#include "support/TemporaryHome.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

TemporaryHome::TemporaryHome() : m_path(makeTemporaryFolder() + QStringLiteral("/home")) {
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_DATA_HOME", "/.local/share"},
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
    };
    for (const auto& [name, relative] : folders) {
        // An unset variable and an empty one both read as an empty array, so the flag is kept to
        // tell them apart on restore.
        m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        const QString folder = m_path + QLatin1String(relative);
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
}

TemporaryHome::~TemporaryHome() {
    for (const SavedVariable& variable : m_saved) {
        if (variable.wasSet)
            qputenv(variable.name, variable.value);
        else
            qunsetenv(variable.name);
    }
}

} // namespace TestSupport
