/*
 * Writes a small desktop entry under the data home, creating the folder if needed and replacing an
 * entry with the same id.
 */
#include "support/DesktopEntryFiles.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>

namespace TestSupport {

void writeDesktopEntry(const QString& id, const QByteArray& name, const QByteArray& startupWMClass) {
    const QString folder = Paths::dataHome() + QStringLiteral("/applications");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray contents =
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\nIcon=text-editor\n";
    // The key is left out entirely when no class is given, so an entry without it can be tested.
    if (!startupWMClass.isEmpty())
        contents += "StartupWMClass=" + startupWMClass + "\n";
    file.write(contents);
}

} // namespace TestSupport
