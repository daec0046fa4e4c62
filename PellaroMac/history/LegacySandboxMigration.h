#pragma once

#include "history/ClipboardHistoryStore.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// Moves the history and preferences of the earlier sandboxed (Flatpak) build over, once per user:
// the legacy database when it is newer than ours (keeping a one-time backup of ours), and nine known
// preferences. Never throws: a failure is logged and the whole migration runs again at the next start.
namespace LegacySandboxMigration {

inline const QString flagKey = QStringLiteral("didMigrateFromSandboxContainerV1");
inline const QString testEnvironmentVariable = QStringLiteral("XCTestConfigurationFilePath");
inline const QString skipArgument = QStringLiteral("--skip-legacy-sandbox-migration");
inline const QString failureLogPrefix = QStringLiteral("Pellaro could not migrate its legacy sandbox data: ");

// The migrated history lands where the store opens it.
inline const QString databaseFileName = QString::fromLatin1(ClipboardHistoryStore::databaseFileName);
inline const QString temporaryCopyFileName = QStringLiteral("Clipboard.migrating.sqlite3");
inline const QString backupFileName = QStringLiteral("Clipboard.before-sandbox-migration.sqlite3");
inline const QString walSuffix = QStringLiteral("-wal");
inline const QString sharedMemorySuffix = QStringLiteral("-shm");
// A copy still being written carries this suffix, so a file under its final name is always whole.
inline const QString partialSuffix = QStringLiteral(".partial");

// Inside the legacy root, which plays the part of the user's data and config folders.
inline const QString legacyDatabasePath = QStringLiteral("data/Pellaro/Clipboard.sqlite3");
inline const QString legacyPreferencesPath = QStringLiteral("config/Pellaro/defaults.json");

inline const QStringList legacyPreferenceKeys = {
    QStringLiteral("cloudSyncEnabled"),
    QStringLiteral("automaticallyCopyRemote"),
    QStringLiteral("deviceID"),
    QStringLiteral("excludedBundleIDs"),
    QStringLiteral("hasCompletedOnboardingV1"),
    QStringLiteral("hasMigratedToPersistentVaultV1"),
    QStringLiteral("isCapturePaused"),
    QStringLiteral("maximumHistoryCount"),
    QStringLiteral("retentionDays"),
};

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The entry with the environment and arguments given instead of the process's own.
void migrateIfNeeded(const QProcessEnvironment& environment, const QStringList& arguments);

// The copy itself: from the legacy root into applicationSupport/Pellaro (the user's data folder, then
// "Pellaro") and the standard defaults. Throws LegacySandboxMigrationError.
void migrateLegacySandboxData(const QString& legacyRoot, const QString& applicationSupport);

// Whether the later of the legacy database's and its log's modification times is strictly later
// than the same for the current database; a missing current database always loses.
bool legacyDatabaseIsNewer(const QString& legacyDatabase, const QString& currentDatabase);

// The file's modification time to the nanosecond; absent when it cannot be read.
std::optional<FileTime> modificationDate(const QString& path);

// Puts a complete, checkpointed copy of the legacy database in place of the current one, keeping
// the first backup. Throws LegacySandboxMigrationError.
void replaceDatabase(const QString& legacyDatabase, const QString& currentDatabase);

// Completes a replacement whose complete copy ("Clipboard.migrating.sqlite3") an earlier run left
// beside the current database. Throws LegacySandboxMigrationError.
void finishReplacement(const QString& currentDatabase);

} // namespace LegacySandboxMigration
