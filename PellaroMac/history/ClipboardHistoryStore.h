#pragma once

#include "history/ClipboardClip.h"
#include "history/LocalDataCipher.h"
#include "platform/Timestamp.h"

#include <QCache>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

class ClipboardHistoryStoreError final : public std::exception {
public:
    enum class Kind { openDatabase, execute };

    ClipboardHistoryStoreError(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    // SQLite's message at the moment of the failure.
    const QString& message() const { return m_message; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// The clip history of this machine in one SQLite database, clip contents sealed at rest. Every
// operation is synchronous and serialized on the store's own lock, so the owner may call from any
// thread and never sees two operations overlap. Operations throw ClipboardHistoryStoreError unless
// noted; a sealing error of the cipher is thrown unchanged.
class ClipboardHistoryStore final {
public:
    static constexpr char databaseFileName[] = "Clipboard.sqlite3";

    // Without a path, the database lives in the application-support folder; without key bytes the
    // at-rest key comes from the keyring.
    explicit ClipboardHistoryStore(const std::optional<QString>& databasePath = std::nullopt,
                                   const std::optional<QByteArray>& keyData = std::nullopt);
    ~ClipboardHistoryStore();
    ClipboardHistoryStore(const ClipboardHistoryStore&) = delete;
    ClipboardHistoryStore& operator=(const ClipboardHistoryStore&) = delete;

    // Inserts the clip, or for a stored id updates only its updatedAt, pin and sync state.
    void save(const ClipboardClip& clip);
    // Deletes the row of oldID and saves newClip, in one transaction: when the save fails the old row
    // stays. An old row the room has seen (synced or remote) leaves a tombstone, as a deletion does.
    void replaceClip(const QUuid& oldID, const ClipboardClip& newClip);

    // Pinned first, then newest first. A non-empty query keeps clips whose search text contains it
    // in any case, scanning at most the larger of ten times the limit and 5000 rows.
    QList<ClipboardClip> recentClips(const QString& query, int limit);
    std::optional<ClipboardClip> clip(const QUuid& id);
    // The newest clip with that fingerprint; absent when that row is unreadable.
    std::optional<ClipboardClip> clip(const QString& fingerprint);
    // Oldest first.
    QList<ClipboardClip> pendingClips();
    // The same clips by id alone, oldest first, so a caller can read them one at a time.
    QList<QUuid> pendingClipIDs();

    void markNonRemotePending();
    void markLocalOnlyPending();
    void markPendingLocalOnly();
    // For a new room: synced clips take the given state (pending to be sent there, localOnly while
    // sync is off) and remote ones become localOnly, so the new room's snapshot removes none of them.
    void markForNewRoom(ClipboardSyncState syncedBecome);
    void updateSyncState(const QUuid& id, ClipboardSyncState state);

    void removeClip(const QUuid& id);
    // Deletes the clip and leaves a tombstone for the relay, in one transaction.
    void deleteClip(const QUuid& id);
    // Oldest tombstone first.
    QList<QUuid> pendingDeletionIDs();
    void removeTombstone(const QUuid& id);
    // False also when the query fails.
    bool hasTombstone(const QUuid& id);

    // Removes synced and remote clips whose id the relay no longer holds.
    void removeSyncedClips(const QSet<QUuid>& notIn);
    // Removes unpinned clips created before the cut-off, then all but the newest max(1, count)
    // unpinned clips.
    void prune(std::optional<Timestamp> olderThan, int keepingLatest);

    // $XDG_DATA_HOME/Pellaro/Clipboard.sqlite3, its folder created 0700.
    static QString defaultDatabasePath();

private:
    class Statement;
    struct OpenedContent {
        // The length of the box it came from; a row whose box has another length is opened again.
        qint64 boxLength = 0;
        std::optional<QString> text;
        std::optional<QByteArray> data;
    };

    void openDatabase(const QString& path);
    void createSchema();
    void execute(const char* sql);
    QStringList columnNames(const char* table);
    void addColumnIfNeeded(const char* column, const char* definition);
    void migrateUnencryptedRows();
    void checkpoint();

    // Steps a statement over the row columns, keeping at most `keep` readable clips that `accept`.
    QList<ClipboardClip> readClips(Statement& statement, qsizetype keep,
                                   const std::function<bool(const ClipboardClip&)>& accept = {});
    std::optional<ClipboardClip> clipFromRow(Statement& row);
    // The ids of column 0 that parse; others are skipped.
    QList<QUuid> readIDs(Statement& statement);
    bool openContent(Statement& row, const QString& idText, ClipboardClip& clip);
    void insertOrUpdate(const ClipboardClip& clip, const std::optional<QByteArray>& box);
    void setSyncStates(const char* sql, ClipboardSyncState newState, ClipboardSyncState matching);
    void deleteById(const char* sql, const QUuid& id);
    // Inside a transaction: a tombstone for the row of id when it is synced or remote.
    void writeTombstoneIfSeen(const QUuid& id);
    void begin();
    void commit();
    void rollback();
    void forget(const QString& idText);
    ClipboardHistoryStoreError error(ClipboardHistoryStoreError::Kind kind) const;

    std::mutex m_queue;
    sqlite3* m_database = nullptr;
    LocalDataCipher m_cipher;
    // Content of a clip never changes for its id, so opened boxes are kept by id (bounded in bytes)
    // and a reload of the list opens only what it has not seen.
    QCache<QString, OpenedContent> m_openedContent;
};
