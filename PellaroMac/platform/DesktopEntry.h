#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <optional>

// An application's desktop entry (freedesktop Desktop Entry files). Its identifier is the file name
// without ".desktop"; names and icons of applications come from here.
struct DesktopEntry {
    QString id;
    QString filePath;
    // Name[ll_CC]=, else Name[ll]=, else Name= for the locale the entry was read in.
    QString name;
    QString iconName;
    QString startupWMClass;
    QString exec;
    bool hidden = false;
    bool noDisplay = false;

    // Reads one file's [Desktop Entry] group; none when it is not a readable application entry.
    // localeName is a locale as QLocale names it ("de_DE"); by default the current one.
    static std::optional<DesktopEntry> load(const QString& filePath, const QString& localeName = {});
    // Looks the identifier up in $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS
    // (default /usr/local/share:/usr/share) and the Flatpak export folders; first match wins.
    static std::optional<DesktopEntry> find(const QString& id);
    // Every application entry of those folders, the first of each identifier.
    static QList<DesktopEntry> all();
    // The folders searched, in order.
    static QStringList searchFolders();

    // The theme icon of Icon=, or the file it names when it is an absolute path; empty otherwise.
    QIcon icon() const;

    bool operator==(const DesktopEntry&) const = default;
};
