#pragma once

#include <QByteArray>
#include <QString>

// Where Pellaro keeps its files. Every call reads the environment again, so a test process can
// point HOME and the XDG folders elsewhere.
namespace Paths {

QString home();
QString configHome();  // $XDG_CONFIG_HOME, else ~/.config
QString dataHome();    // $XDG_DATA_HOME, else ~/.local/share
QString cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
QString runtimeHome(); // $XDG_RUNTIME_DIR when set and absolute, else empty

// $XDG_DATA_HOME/Pellaro: the history database, transfer files and LAN staging.
QString applicationSupport();
// $XDG_CONFIG_HOME/Pellaro: the defaults file.
QString configFolder();
QString defaultsFile();
// The user's Downloads folder.
QString downloads();
// A private folder for temporary copies of user content: $XDG_RUNTIME_DIR/Pellaro, else
// $XDG_CACHE_HOME/Pellaro/tmp. Never the shared /tmp.
QString privateTemporary();
// The folder of the earlier sandboxed (Flatpak) build: ~/.var/app/com.brisden.pellaro.mac.
QString legacyContainer();

// Creates the folder and any missing parents; the folder itself ends up 0700 (parents that this
// call creates too). Returns whether the folder exists with that mode afterwards.
bool ensurePrivateFolder(const QString& path);
// Sets an existing file to 0600.
bool makeFilePrivate(const QString& path);
// Renames unless something exists at `to`; false (errno set, EEXIST for that case) otherwise.
bool renameWithoutReplacing(const QString& from, const QString& to);
// Makes the folder's entries (a rename into it) durable.
bool syncFolder(const QString& path);
// Writes a whole file atomically (temporary file, fsync, rename) with mode 0600.
bool writePrivateFileAtomically(const QString& path, const QByteArray& contents);

} // namespace Paths
