#pragma once

#include "platform/DesktopEntry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Turns what a window tells about itself into the identifier of its application (the role a bundle
// identifier plays elsewhere), in this order: _GTK_APPLICATION_ID, the Flatpak application id of its
// process, _KDE_NET_WM_DESKTOP_FILE, the desktop entry whose StartupWMClass or file name matches
// WM_CLASS, else WM_CLASS itself. Keeps the desktop entries it matched against until their folders
// change.
class ApplicationIdentifierResolver final {
public:
    // A window's own words, as read from its properties.
    struct WindowIdentity {
        QString gtkApplicationID;
        std::optional<qint64> processIdentifier;
        QString kdeDesktopFile;
        // WM_CLASS: the instance name, then the class name.
        QString instanceName;
        QString className;
    };

    // Empty only when the window says nothing at all.
    QString identifier(const WindowIdentity& window);

    // The application id in /proc/PID/root/.flatpak-info, the file Flatpak puts into every sandbox;
    // empty outside one.
    static QString flatpakApplicationID(qint64 pid);

private:
    std::optional<DesktopEntry> entryForWindowClass(const QString& instanceName, const QString& className);

    QList<DesktopEntry> m_desktopEntries;
    QStringList m_desktopEntriesSignature;
};
