/*
 * Works out an application's identifier by trying a window's hints in turn and returning the first
 * that is not empty. Only the window class step needs the desktop entries, which are cached with a
 * signature of their folders and loaded on demand. The lookup updates that cache, so identifier is
 * not const.
 */
#include "platform/ApplicationIdentifierResolver.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

// The process's sandbox description is a few lines; anything larger is not one.
constexpr qint64 maximumFlatpakInfoBytes = 64 * 1024;

// Accepts a path, a file name or a bare id: "/usr/share/applications/org.kde.kate.desktop" becomes
// "org.kde.kate".
QString stripDesktopSuffix(QString value) {
    value = QFileInfo(value.trimmed()).fileName();
    if (value.endsWith(QLatin1String(".desktop")))
        value.chop(8);
    return value;
}

} // namespace

QString ApplicationIdentifierResolver::flatpakApplicationID(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/root/.flatpak-info").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading one byte past the limit tells a file of exactly 64 KiB, which is accepted, from a
    // larger one, which is refused.
    const QByteArray contents = file.read(maximumFlatpakInfoBytes + 1);
    if (contents.size() > maximumFlatpakInfoBytes)
        return {};
    bool inApplication = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Each section header resets the flag, so a name= line in another section is not taken
            // for the application's.
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name="))
            return QString::fromUtf8(line.mid(5)).trimmed();
    }
    return {};
}

QString ApplicationIdentifierResolver::identifier(const WindowIdentity& window) {
    if (!window.gtkApplicationID.trimmed().isEmpty())
        return window.gtkApplicationID.trimmed();
    if (window.processIdentifier) {
        const QString flatpak = flatpakApplicationID(*window.processIdentifier);
        if (!flatpak.isEmpty())
            return flatpak;
    }
    const QString desktopFile = stripDesktopSuffix(window.kdeDesktopFile);
    if (!desktopFile.isEmpty())
        return desktopFile;
    if (const std::optional<DesktopEntry> entry = entryForWindowClass(window.instanceName, window.className))
        return entry->id;
    // The instance name is what launchers and password-manager lists know applications by.
    return window.instanceName.isEmpty() ? window.className : window.instanceName;
}

std::optional<DesktopEntry> ApplicationIdentifierResolver::entryForWindowClass(const QString& instanceName,
                                                                               const QString& className) {
    // The folders' modification times change when entries come or go; read them all again then.
    QStringList signature;
    // Each folder contributes its path and modification time, or just the path and a bar when it
    // is missing, so a folder that appears or vanishes also changes the signature.
    for (const QString& folder : DesktopEntry::searchFolders()) {
        const QFileInfo info(folder);
        signature.append(
            folder + QLatin1Char('|') +
            (info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) : QString()));
    }
    if (signature != m_desktopEntriesSignature) {
        m_desktopEntries = DesktopEntry::all();
        m_desktopEntriesSignature = signature;
    }
    QStringList names;
    // The class name goes first and so wins over the instance name within each pass below.
    for (const QString& name : {className, instanceName}) {
        if (!name.isEmpty())
            names.append(name);
    }
    // StartupWMClass is tried for both names before any file name, so an entry's explicit claim
    // beats a chance match on its id. Case is ignored in both passes.
    for (const QString& name : names) {
        for (const DesktopEntry& entry : m_desktopEntries) {
            if (!entry.startupWMClass.isEmpty() &&
                entry.startupWMClass.compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        }
    }
    for (const QString& name : names) {
        for (const DesktopEntry& entry : m_desktopEntries) {
            if (entry.id.compare(name, Qt::CaseInsensitive) == 0)
                return entry;
        }
    }
    return std::nullopt;
}
