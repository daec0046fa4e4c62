#pragma once

#include "history/ClipboardClip.h"
#include "history/LocalDataCipher.h"
#include "platform/Timestamp.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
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

    // Seals a clip's content ahead of its save, from any thread, so a large clip is sealed away
    // from the main thread; the next save() or replaceClip() of that clip (same id and content)
    // writes this box instead of sealing again. Only the last few are kept.
    void sealAhead(const ClipboardClip& clip);

    // Set when the history found at start-up could not be opened with any key in the keyring and was
    // moved aside whole to this path; the store then holds a new, empty history.
    const std::optional<QString>& setAsidePath() const { return m_setAsidePath; }
    // Throws execute when the database cannot be written (a read-only file, a full disk), so the
    // owner can say so before copies start failing.
    void checkWritable();

    // Pinned first, then newest first. A non-empty query keeps clips whose search text contains it
    // in any case, scanning at most the larger of ten times the limit and 5000 rows. The list (an
    // empty query) reuses the content of clips the previous list held and keeps exactly its own.
    QList<ClipboardClip> recentClips(const QString& query, int limit);
    std::optional<ClipboardClip> clip(const QUuid& id);
    // The newest clip with that fingerprint (the clip's own, as ClipboardClip::fingerprintFor makes
    // it; the file holds it keyed); absent when that row is unreadable.
    std::optional<ClipboardClip> clipWithFingerprint(const QString& fingerprint);
    // Oldest first.
    QList<ClipboardClip> pendingClips();
    // The ids of the pending clips, oldest first: a sync that reads each clip at its turn holds no
    // more than one clip's data at a time.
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
    // unpinned clips. With a batch limit at most that many rows go per call, so a backlog can be
    // pruned in steps; the result is the number removed (the limit itself when more may be left).
    static constexpr qsizetype unlimited = -1;
    // `removedIDs`, when given, collects the ids of the rows removed.
    qsizetype prune(std::optional<Timestamp> olderThan, int keepingLatest, qsizetype batchLimit = unlimited,
                    QSet<QUuid>* removedIDs = nullptr);

    // $XDG_DATA_HOME/Pellaro/Clipboard.sqlite3, its folder created 0700.
    static QString defaultDatabasePath();

private:
    class Statement;
    // Saves the next list reload may take its content from; the model reloads after every change.
    static constexpr qsizetype savedContentKept = 8;
    struct OpenedContent {
        // The length of the box it came from; a row whose box has another length is opened again.
        qint64 boxLength = 0;
        std::optional<QString> text;
        std::optional<QByteArray> data;
        // Made from the content, so a reload computes it no more than it opens the box.
        QString fingerprint;
    };

    void openDatabase(const QString& path);
    void closeDatabase();
    // The key the history found at `path` was sealed under, among the keyring's; moves that history
    // aside when none opens it.
    QByteArray chooseKeyringKey(const QString& path, const QList<QByteArray>& keys);
    QList<QByteArray> newestSealedBoxes();
    void setAside(const QString& path);
    void createSchema();
    void execute(const char* sql);
    QStringList columnNames(const char* table);
    void addColumnIfNeeded(const char* column, const char* definition);
    // One-time work over every row a select gives, page by page (see the definition).
    void migrateInPages(const char* select, const std::function<qsizetype(Statement&)>& readRow,
                        const std::function<bool(qint64 rowid)>& writeRow,
                        const std::function<void()>& lastPage);
    void migrateUnencryptedRows();
    void keyFingerprints();
    void checkpoint();
    // Follows, on this connection, the number of unpinned rows (so pruning by count knows how many
    // to remove without walking past the ones it keeps) and whether any row changed in place (so
    // the list is read again only where rows came or went).
    void watchRowChanges();
    struct RowChanges {
        qint64 dataVersion = -1;
        qint64 generation = -1;
        bool operator==(const RowChanges&) const = default;
    };
    RowChanges rowChanges();
    qint64 unpinnedRowCount();
    // The list as the last reading of it found it, for rows that neither changed nor moved.
    struct ListedRow {
        qint64 rowid = 0;
        QString idText;
        ClipboardClip clip;
    };
    struct Listing {
        int limit = 0;
        RowChanges changes;
        QList<ListedRow> rows;
    };
    // The first `limit` rows of the list's order from the last listing where only rows were added
    // or removed since; none when anything else may have changed.
    std::optional<QList<ListedRow>> relistFromLastListing(int limit, const RowChanges& changes);
    // After a deletion: moves the WAL into the file (secure_delete then overwrites the freed
    // content) and truncates it, so a deleted clip does not linger in the journal. A reader that
    // holds the WAL makes it wait for a later deletion; that is no failure of the deletion.
    void checkpointQuietly();

    // Steps a statement over the row columns, keeping at most `keep` readable clips that `accept`.
    QList<ClipboardClip> readClips(Statement& statement, qsizetype keep,
                                   const std::function<bool(const ClipboardClip&)>& accept = {},
                                   QHash<QString, OpenedContent>* listed = nullptr);
    // `listed` collects the opened content of every clip read, for the list's cache.
    std::optional<ClipboardClip> clipFromRow(Statement& row, QHash<QString, OpenedContent>* listed = nullptr);
    // The first column of every row as a clip id; rows whose text is no UUID are skipped.
    static QList<QUuid> readIDs(Statement& statement);
    bool openContent(Statement& row, const QString& idText, ClipboardClip& clip,
                     QHash<QString, OpenedContent>* listed);
    void insertOrUpdate(const ClipboardClip& clip, const std::optional<QByteArray>& box);
    bool rowExists(const QString& idText);
    std::optional<QByteArray> sealContent(const ClipboardClip& clip);
    void rememberSaved(const ClipboardClip& clip, const std::optional<QByteArray>& box);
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
    // Set once during construction, immutable afterwards (so sealContent() needs no lock).
    std::optional<LocalDataCipher> m_cipher;
    std::optional<QString> m_setAsidePath;
    // The data version the unpinned count was taken at: another connection's commit changes it.
    qint64 m_countedDataVersion = -1;
    // The query for one row's box, prepared once: a reload opens hundreds of them.
    std::unique_ptr<Statement> m_contentQuery;
    std::optional<Listing> m_listing;
    // Content of a clip never changes for its id, so the list keeps the opened content of exactly
    // the clips it holds (the views hold the same bytes) and a reload opens only rows new to it.
    QHash<QString, OpenedContent> m_openedContent;
    // The content of the last few saves, which the next list reload takes instead of opening the
    // box it just sealed; whatever that list does not hold is dropped then.
    QList<std::pair<QString, OpenedContent>> m_savedContent;

    struct SealedAhead {
        QString idText;
        std::optional<QString> text;
        std::optional<QByteArray> data;
        std::optional<QByteArray> box;
    };
    static constexpr qsizetype sealedAheadKept = 4;
    // Its own lock: the worker seals while the main thread may be inside another operation.
    std::mutex m_sealedAheadLock;
    QList<SealedAhead> m_sealedAhead;
};
