/*
 * Stores, re-marks and deletes clips, and records deletions as tombstones. A new clip's content is
 * sealed into a box, possibly ahead of time by sealAhead, then written by insertOrUpdate and
 * remembered so the next reading need not open it. Methods that delete clip rows also call forget
 * for their ids, and a deletion that may need a tombstone runs with it in one transaction. m_queue
 * covers the database work, while the boxes sealed ahead have a lock of their own; helpers such as
 * rowExists, insertOrUpdate and deleteById expect m_queue to be held already.
 */
#include "history/ClipboardHistoryStore.h"

#include "history/ClipboardHistoryStoreStatement.h"
#include "platform/UuidText.h"

#include <algorithm>

namespace {

QString raw(ClipboardSyncState state) {
    return ClipboardSyncStates::rawValue(state);
}

// Seconds since 1970, the same unit the clip dates are stored in.
double now() {
    return Timestamp::now().secondsSince1970;
}

} // namespace

// For an id already stored, only the update time, pin and sync state change; content, names,
// creation time and fingerprint stay, and the box passed in is ignored. A new row gets NULL plain
// columns and encryption version 1, which sends openContent to the box.
void ClipboardHistoryStore::insertOrUpdate(const ClipboardClip& clip, const std::optional<QByteArray>& box) {
    Statement statement(
        *this, "INSERT INTO clips (id, created_at, updated_at, kind, text_content, binary_content, "
               "file_name, mime_type, source_bundle_id, source_app_name, source_device, fingerprint, "
               "is_pinned, sync_state, encrypted_content, encryption_version) "
               "VALUES (?1, ?2, ?3, ?4, NULL, NULL, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1) "
               "ON CONFLICT(id) DO UPDATE SET updated_at = excluded.updated_at, "
               "is_pinned = excluded.is_pinned, sync_state = excluded.sync_state");
    // Numbers follow the VALUES list, not the column list: the two NULLs take none, so file_name,
    // the seventh column, is parameter 5.
    statement.bind(1, uuidText(clip.id));
    statement.bind(2, clip.createdAt.secondsSince1970);
    statement.bind(3, clip.updatedAt.secondsSince1970);
    statement.bind(4, ClipboardClipKinds::rawValue(clip.kind));
    statement.bind(5, clip.fileName);
    statement.bind(6, clip.mimeType);
    statement.bind(7, clip.sourceBundleID);
    statement.bind(8, clip.sourceAppName);
    statement.bind(9, clip.sourceDevice);
    // Keyed the same way in clipWithFingerprint, or lookups would find nothing.
    statement.bind(10, m_cipher->keyedFingerprint(clip.fingerprint));
    statement.bind(11, qint64(clip.isPinned ? 1 : 0));
    statement.bind(12, raw(clip.syncState));
    statement.bindBlob(13, box);
    statement.run();
}

// Seals a clip before it is saved, so that sealContent can later pick up the finished box. The
// slow sealing happens before the lock is taken.
void ClipboardHistoryStore::sealAhead(const ClipboardClip& clip) {
    // Keeping the data also keeps its buffer alive, so the address comparison in sealContent
    // cannot match a later buffer placed at the same address.
    SealedAhead sealed{uuidText(clip.id), clip.text, clip.data, m_cipher->seal(clip.text, clip.data)};
    std::lock_guard lock(m_sealedAheadLock);
    m_sealedAhead.append(std::move(sealed));
    // The oldest go first; a clip whose box was dropped is simply sealed when it is saved.
    while (m_sealedAhead.size() > sealedAheadKept)
        m_sealedAhead.removeFirst();
}

// Takes a box sealed ahead if id, text and data all match, and otherwise seals now. The inner
// block releases the lock before that sealing, so sealAhead is not held up by it.
std::optional<QByteArray> ClipboardHistoryStore::sealContent(const ClipboardClip& clip) {
    {
        std::lock_guard lock(m_sealedAheadLock);
        const QString idText = uuidText(clip.id);
        for (qsizetype index = 0; index < m_sealedAhead.size(); ++index) {
            const SealedAhead& sealed = m_sealedAhead[index];
            // The same bytes, not merely equal ones: the clip is the one that was sealed (comparing
            // ninety megabytes would cost what the seal ahead saved).
            const bool sameData = sealed.data.has_value() == clip.data.has_value() &&
                                  (!clip.data || (sealed.data->constData() == clip.data->constData() &&
                                                  sealed.data->size() == clip.data->size()));
            if (sealed.idText == idText && sealed.text == clip.text && sameData) {
                // Copied out before the removal, because sealed refers into the list. Each box is
                // handed out once.
                std::optional<QByteArray> box = sealed.box;
                m_sealedAhead.removeAt(index);
                return box;
            }
        }
    }
    return m_cipher->seal(clip.text, clip.data);
}

// The box length is stored along with the content because openContent compares it with the row's
// before reusing anything. Without a box there is nothing to compare, so nothing is kept.
void ClipboardHistoryStore::rememberSaved(const ClipboardClip& clip, const std::optional<QByteArray>& box) {
    if (!box)
        return;
    // Only a new row takes this content; for a stored id the row keeps the content it has. Every
    // clip is made with the fingerprint of its content, so it stands for the one a read recomputes.
    m_savedContent.append(
        {uuidText(clip.id), OpenedContent{box->size(), clip.text, clip.data, clip.fingerprint}});
    // Bounds the memory held when many clips are saved between two plain listings.
    while (m_savedContent.size() > savedContentKept)
        m_savedContent.removeFirst();
}

bool ClipboardHistoryStore::rowExists(const QString& idText) {
    Statement statement(*this, "SELECT 1 FROM clips WHERE id = ?1 LIMIT 1");
    statement.bind(1, idText);
    return statement.nextRow();
}

// The lock spans the lookup and the write, so no other call on this store can add or remove the
// row in between.
void ClipboardHistoryStore::save(const ClipboardClip& clip) {
    std::lock_guard lock(m_queue);
    const QString idText = uuidText(clip.id);
    // A stored row keeps its content, so there is nothing to seal (a pin of a large image costs no
    // seal); a new row is sealed before the database is touched.
    if (rowExists(idText)) {
        // No box is needed, since the conflict branch does not touch the content.
        insertOrUpdate(clip, std::nullopt);
        return;
    }
    const std::optional<QByteArray> box = sealContent(clip);
    insertOrUpdate(clip, box);
    // Comes after the insert, so a write that throws leaves nothing remembered.
    rememberSaved(clip, box);
}

// Puts newClip in place of the row oldID as one transaction: a failure brings the old row back.
// Sealing comes before the lock, so other users of the database do not wait for it.
void ClipboardHistoryStore::replaceClip(const QUuid& oldID, const ClipboardClip& newClip) {
    const std::optional<QByteArray> sealedBox = sealContent(newClip);
    std::lock_guard lock(m_queue);
    forget(uuidText(oldID));
    // Has to be asked before the insert, after which the row exists in any case. With equal ids
    // the old row is deleted first, so the new content is stored and may be remembered.
    const bool stored = oldID != newClip.id && rowExists(uuidText(newClip.id));
    begin();
    try {
        // Must precede the delete, because it reads the old row's sync state. With equal ids the
        // clip lives on, so no tombstone is written.
        if (oldID != newClip.id)
            writeTombstoneIfSeen(oldID);
        deleteById("DELETE FROM clips WHERE id = ?1", oldID);
        insertOrUpdate(newClip, sealedBox);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    checkpointQuietly();
    if (!stored)
        rememberSaved(newClip, sealedBox);
}

// The SQL must take the new state as ?1, the time as ?2 and the state to compare with as ?3;
// whether that state is matched or excluded is up to the SQL.
void ClipboardHistoryStore::setSyncStates(const char* sql, ClipboardSyncState newState,
                                          ClipboardSyncState matching) {
    std::lock_guard lock(m_queue);
    Statement statement(*this, sql);
    statement.bind(1, raw(newState));
    // Bound, never written into the text: a decimal comma of the process locale must not matter.
    statement.bind(2, now());
    statement.bind(3, raw(matching));
    statement.run();
}

// Rows already pending are touched as well and get a new update time.
void ClipboardHistoryStore::markNonRemotePending() {
    setSyncStates("UPDATE clips SET sync_state = ?1, updated_at = ?2 WHERE sync_state <> ?3",
                  ClipboardSyncState::pending, ClipboardSyncState::remote);
}

void ClipboardHistoryStore::markLocalOnlyPending() {
    setSyncStates("UPDATE clips SET sync_state = ?1, updated_at = ?2 WHERE sync_state = ?3",
                  ClipboardSyncState::pending, ClipboardSyncState::localOnly);
}

// Not undone exactly by markLocalOnlyPending, which also turns rows that were local only before
// this call into pending ones.
void ClipboardHistoryStore::markPendingLocalOnly() {
    setSyncStates("UPDATE clips SET sync_state = ?1, updated_at = ?2 WHERE sync_state = ?3",
                  ClipboardSyncState::localOnly, ClipboardSyncState::pending);
}

// Synced rows take the given state and remote rows become local only; pending and local-only rows
// are left alone. A single statement judges each row by its old state, so no row is converted
// twice.
void ClipboardHistoryStore::markForNewRoom(ClipboardSyncState syncedBecome) {
    std::lock_guard lock(m_queue);
    Statement statement(*this, "UPDATE clips SET sync_state = CASE sync_state WHEN ?1 THEN ?2 ELSE ?3 END, "
                               "updated_at = ?4 WHERE sync_state IN (?1, ?5)");
    statement.bind(1, raw(ClipboardSyncState::synced));
    statement.bind(2, raw(syncedBecome));
    statement.bind(3, raw(ClipboardSyncState::localOnly));
    statement.bind(4, now());
    statement.bind(5, raw(ClipboardSyncState::remote));
    statement.run();
}

// An id without a row changes nothing and raises no error.
void ClipboardHistoryStore::updateSyncState(const QUuid& id, ClipboardSyncState state) {
    std::lock_guard lock(m_queue);
    Statement statement(*this, "UPDATE clips SET sync_state = ?1, updated_at = ?2 WHERE id = ?3");
    statement.bind(1, raw(state));
    statement.bind(2, now());
    statement.bind(3, uuidText(id));
    statement.run();
}

// The SQL takes the id as its only parameter. Deleting an id that is not there succeeds.
void ClipboardHistoryStore::deleteById(const char* sql, const QUuid& id) {
    Statement statement(*this, sql);
    statement.bind(1, uuidText(id));
    statement.run();
}

// Leaves no tombstone, unlike deleteClip.
void ClipboardHistoryStore::removeClip(const QUuid& id) {
    std::lock_guard lock(m_queue);
    forget(uuidText(id));
    deleteById("DELETE FROM clips WHERE id = ?1", id);
    checkpointQuietly();
}

void ClipboardHistoryStore::removeTombstone(const QUuid& id) {
    std::lock_guard lock(m_queue);
    deleteById("DELETE FROM deleted_clips WHERE id = ?1", id);
}

// Adds a tombstone only if the row still exists and is synced or remote, so it must run before the
// delete. A pending or local-only clip leaves none.
void ClipboardHistoryStore::writeTombstoneIfSeen(const QUuid& id) {
    Statement tombstone(*this, "INSERT OR REPLACE INTO deleted_clips (id, deleted_at) "
                               "SELECT ?1, ?2 FROM clips WHERE id = ?1 AND sync_state IN (?3, ?4)");
    tombstone.bind(1, uuidText(id));
    tombstone.bind(2, now());
    tombstone.bind(3, raw(ClipboardSyncState::synced));
    tombstone.bind(4, raw(ClipboardSyncState::remote));
    tombstone.run();
}

// Writes the tombstone whatever the clip's state, even if it has no row. The transaction keeps the
// two together: without it, a failure in between could leave a tombstone beside a clip that still
// exists.
void ClipboardHistoryStore::deleteClip(const QUuid& id) {
    std::lock_guard lock(m_queue);
    forget(uuidText(id));
    begin();
    try {
        Statement tombstone(*this, "INSERT OR REPLACE INTO deleted_clips (id, deleted_at) VALUES (?1, ?2)");
        tombstone.bind(1, uuidText(id));
        tombstone.bind(2, now());
        tombstone.run();
        deleteById("DELETE FROM clips WHERE id = ?1", id);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
    checkpointQuietly();
}

// Deletes synced and remote clips whose id is not in the set; an empty set removes all of them
// that have a readable id. Pending and local-only clips stay.
void ClipboardHistoryStore::removeSyncedClips(const QSet<QUuid>& notIn) {
    std::lock_guard lock(m_queue);
    QStringList gone;
    {
        // The ids are gathered first and the select is finalized at the end of this block, so no
        // row is deleted under a running read.
        Statement select(*this, "SELECT id FROM clips WHERE sync_state IN (?1, ?2)");
        select.bind(1, raw(ClipboardSyncState::synced));
        select.bind(2, raw(ClipboardSyncState::remote));
        while (select.nextRow()) {
            const std::optional<QString> text = select.text(0);
            if (!text)
                continue;
            const std::optional<QUuid> id = parseUuidText(*text);
            if (id && !notIn.contains(*id))
                gone.append(*text);
        }
    }
    for (const QString& idText : gone) {
        forget(idText);
        // Bound as read, so a row stored with a lower-case id goes too.
        Statement remove(*this, "DELETE FROM clips WHERE id = ?1");
        remove.bind(1, idText);
        remove.run();
    }
    if (!gone.isEmpty())
        checkpointQuietly();
}

// Removes unpinned clips in two passes, first those older than the given time, then the oldest
// beyond the number to keep. Both share batchLimit, where a negative value means no limit. Returns
// the number of rows removed, which can exceed the ids put into removedIDs.
qsizetype ClipboardHistoryStore::prune(std::optional<Timestamp> olderThan, int keepingLatest,
                                       qsizetype batchLimit, QSet<QUuid>* removedIDs) {
    std::lock_guard lock(m_queue);
    qsizetype removed = 0;
    const auto forgetReturned = [this, &removed, removedIDs](Statement& statement) {
        while (statement.nextWrittenRow()) {
            // Counted before the id is looked at, so a row with a NULL id still uses up its share
            // of the batch.
            ++removed;
            const std::optional<QString> idText = statement.text(0);
            if (!idText)
                continue;
            forget(*idText);
            if (removedIDs) {
                if (const std::optional<QUuid> id = parseUuidText(*idText))
                    removedIDs->insert(*id);
            }
        }
    };
    // SQLite takes a LIMIT of -1 as no limit. With a batch of 100 and 30 already removed, 70
    // remain.
    const auto left = [&] { return batchLimit < 0 ? qint64(-1) : qint64(batchLimit - removed); };
    if (olderThan) {
        Statement byAge(*this,
                        "DELETE FROM clips WHERE rowid IN (SELECT rowid FROM clips WHERE is_pinned = 0 "
                        "AND created_at < ?1 LIMIT ?2) RETURNING id");
        byAge.bind(1, olderThan->secondsSince1970);
        byAge.bind(2, left());
        forgetReturned(byAge);
    }
    // Counted after the age pass, and only if the batch has room left. 120 unpinned rows with 100
    // to keep leave 20 to remove; a count of 0 or less still keeps the newest one.
    const qint64 excess =
        batchLimit < 0 || removed < batchLimit ? unpinnedRowCount() - qint64(std::max(1, keepingLatest)) : 0;
    if (excess > 0) {
        // The oldest beyond the count, read from the old end of the index: the same rows as
        // skipping the newest ones, without walking past every row that stays. By rowid rather
        // than id, so rows without a usable id are pruned as well.
        Statement byCount(*this,
                          "DELETE FROM clips WHERE rowid IN (SELECT rowid FROM clips WHERE is_pinned = 0 "
                          "ORDER BY created_at ASC LIMIT ?1) RETURNING id");
        byCount.bind(1, batchLimit < 0 ? excess : std::min(excess, left()));
        forgetReturned(byCount);
    }
    if (removed > 0)
        checkpointQuietly();
    return removed;
}
