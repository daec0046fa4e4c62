/*
 * Reads clips and tombstone ids back from SQLite and turns stored rows into ClipboardClip values.
 * A row passes through clipFromRow, which checks its columns, and then openContent, which reuses
 * content already open or fetches and opens the box. The plain list first tries to build on its
 * last result and leaves its rows and opened content behind for the next call; searches and
 * lookups use that content without replacing it. That shared state is touched under m_queue, which
 * the querying methods lock; the helpers taking a Statement, and relistFromLastListing, expect the
 * caller to hold it.
 */
#include "history/ClipboardHistoryStore.h"

#include "history/ClipboardHistoryStoreStatement.h"
#include "platform/UuidText.h"

#include <QScopeGuard>
#include <algorithm>
#include <limits>

namespace {

// The row reader's columns. The box itself is left out: its length is read from the record header
// alone, and the box is fetched only when its content is not already open.
constexpr char selectRows[] = "SELECT rowid, id, created_at, updated_at, kind, text_content, binary_content, "
                              "file_name, mime_type, source_bundle_id, source_app_name, source_device, "
                              "fingerprint, is_pinned, sync_state, length(encrypted_content) FROM clips ";

// Positions must follow the order of selectRows exactly, from rowid at 0 to the box length at 15.
// A column added in one place only would shift each later reading.
enum RowColumn {
    rowidColumn,
    idColumn,
    createdAtColumn,
    updatedAtColumn,
    kindColumn,
    textContentColumn,
    binaryContentColumn,
    fileNameColumn,
    mimeTypeColumn,
    sourceBundleIDColumn,
    sourceAppNameColumn,
    sourceDeviceColumn,
    fingerprintColumn,
    isPinnedColumn,
    syncStateColumn,
    boxLengthColumn,
};

// A search looks through at least this many rows, so that a small limit still reaches older clips.
constexpr int searchScanMinimum = 5000;

// The list's order, the same for every reading of it: rows re-listed from the index alone must
// come in exactly the order a full reading gives.
constexpr char listOrder[] = "ORDER BY is_pinned DESC, created_at DESC LIMIT ?1";

// The array owns the text, so it has to live until the Statement constructor has prepared it.
QByteArray rowQuery(const char* rest) {
    return QByteArray(selectRows) + rest;
}

} // namespace

// Builds the list from the last one, or returns nothing to ask for a full reading. A row already
// held is handed back as it was, with no column read again, which is why another value of changes
// rules the shortcut out, as does another limit.
std::optional<QList<ClipboardHistoryStore::ListedRow>>
ClipboardHistoryStore::relistFromLastListing(int limit, const RowChanges& changes) {
    if (!m_listing || m_listing->limit != limit || m_listing->changes != changes)
        return std::nullopt;
    // The order alone comes from the index; only rows the last listing did not hold are read.
    QHash<qint64, qsizetype> previous;
    // Maps a rowid to its place in the last listing, so each row of the new order is found without
    // a search.
    previous.reserve(m_listing->rows.size());
    for (qsizetype index = 0; index < m_listing->rows.size(); ++index)
        previous.insert(m_listing->rows[index].rowid, index);
    Statement order(*this, (QByteArray("SELECT rowid FROM clips ") + listOrder).constData());
    order.bind(1, qint64(limit));
    const QByteArray sql = rowQuery("WHERE rowid = ?1");
    QList<ListedRow> rows;
    rows.reserve(limit);
    QHash<QString, OpenedContent> listed;
    listed.reserve(limit);
    while (order.nextRow()) {
        const qint64 rowid = order.integer(0);
        // The opened content of a row that stays is carried over as well; otherwise the
        // replacement of m_openedContent below would drop it and a later full reading would have
        // to open the box again.
        if (const auto found = previous.constFind(rowid); found != previous.constEnd()) {
            const ListedRow& row = m_listing->rows[*found];
            if (const auto opened = m_openedContent.constFind(row.idText);
                opened != m_openedContent.constEnd())
                listed.insert(row.idText, *opened);
            rows.append(row);
            continue;
        }
        Statement single(*this, sql.constData());
        single.bind(1, rowid);
        // No row back, a failed read included, leaves this one rowid out and goes on with the
        // rest.
        if (!single.nextRow())
            continue;
        // The id can be dereferenced because clipFromRow gives up on a row whose id is NULL.
        if (std::optional<ClipboardClip> clip = clipFromRow(single, &listed))
            rows.append(ListedRow{rowid, *single.text(idColumn), *clip});
    }
    // Replaced, not added to, so content of rows that fell off the list is released.
    m_openedContent = std::move(listed);
    return rows;
}

// Returns nothing when a required column is NULL or does not parse, or when the content cannot be
// opened, so callers skip the row instead of failing. File name, MIME type and source app may be
// absent.
std::optional<ClipboardClip> ClipboardHistoryStore::clipFromRow(Statement& row,
                                                                QHash<QString, OpenedContent>* listed) {
    const std::optional<QString> idText = row.text(idColumn);
    if (!idText)
        return std::nullopt;
    const std::optional<QUuid> id = parseUuidText(*idText);
    const std::optional<QString> kindText = row.text(kindColumn);
    const std::optional<QString> sourceDevice = row.text(sourceDeviceColumn);
    // Only keyed on disk; the clip's own fingerprint is made again from its content below.
    const bool hasFingerprint = !row.isNull(fingerprintColumn);
    const std::optional<QString> stateText = row.text(syncStateColumn);
    if (!id || !kindText || !sourceDevice || !hasFingerprint || !stateText)
        return std::nullopt;
    const std::optional<ClipboardClipKind> kind = ClipboardClipKinds::fromRawValue(*kindText);
    const std::optional<ClipboardSyncState> state = ClipboardSyncStates::fromRawValue(*stateText);
    if (!kind || !state)
        return std::nullopt;

    ClipboardClip clip;
    clip.id = *id;
    // A NULL date reads as 0 and so becomes the start of 1970; it does not reject the row.
    clip.createdAt = Timestamp::fromSecondsSince1970(row.real(createdAtColumn));
    clip.updatedAt = Timestamp::fromSecondsSince1970(row.real(updatedAtColumn));
    clip.kind = *kind;
    clip.fileName = row.text(fileNameColumn);
    clip.mimeType = row.text(mimeTypeColumn);
    clip.sourceBundleID = row.text(sourceBundleIDColumn);
    clip.sourceAppName = row.text(sourceAppNameColumn);
    clip.sourceDevice = *sourceDevice;
    // Only 1 counts as pinned; NULL reads as 0 and is unpinned.
    clip.isPinned = row.integer(isPinnedColumn) == 1;
    clip.syncState = *state;
    // Has to come after the fields above, since the fingerprint is computed from the clip's kind
    // and file name too.
    if (!openContent(row, *idText, clip, listed))
        return std::nullopt;
    return clip;
}

// Fills text, data and fingerprint from the cheapest source that fits: content kept from the last
// list, content just saved, then the row itself. When listed is given, it collects the boxed
// content used, for the caller to keep. False means the row did not come back or its box did not
// open.
bool ClipboardHistoryStore::openContent(Statement& row, const QString& idText, ClipboardClip& clip,
                                        QHash<QString, OpenedContent>* listed) {
    const bool hasBox = !row.isNull(boxLengthColumn);
    const qint64 boxLength = row.integer(boxLengthColumn);
    if (hasBox) {
        // The stored length tells whether remembered content still belongs to the row: 96 bytes
        // remembered against 120 stored is refused and the box is read. Equal lengths count as the
        // same content, which fits insertOrUpdate leaving the box of a stored id alone.
        const auto reuse = [&](const OpenedContent& opened) {
            if (opened.boxLength != boxLength)
                return false;
            clip.text = opened.text;
            clip.data = opened.data;
            clip.fingerprint = opened.fingerprint;
            if (listed)
                listed->insert(idText, opened);
            return true;
        };
        if (const auto cached = m_openedContent.constFind(idText);
            cached != m_openedContent.constEnd() && reuse(*cached))
            return true;
        // An entry of another length does not end the search, as a later one for the same id may
        // fit.
        for (const auto& [savedID, saved] : std::as_const(m_savedContent)) {
            if (savedID == idText && reuse(saved))
                return true;
        }
    }

    // Prepared on first need and then kept, because a full reading may come here once per row.
    if (!m_contentQuery)
        m_contentQuery = std::make_unique<Statement>(
            *this, "SELECT encryption_version, encrypted_content FROM clips WHERE rowid = ?1");
    Statement& content = *m_contentQuery;
    // Covers the early returns and exceptions too; the next call binds and steps this same
    // statement.
    const auto resetContent = qScopeGuard([&content] { content.reset(); });
    content.bind(1, row.integer(rowidColumn));
    if (!content.nextRow())
        return false;
    // Anything but exactly 1 means the content is in the plain columns. The second comparison
    // matters for a value such as 1.5, which reads as 1 when taken as an integer.
    if (content.isNull(0) || content.integer(0) != 1 || content.real(0) != 1.0) {
        clip.text = row.text(textContentColumn);
        clip.data = row.blob(binaryContentColumn);
        clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
        return true;
    }
    std::optional<QByteArray> box = content.blob(1);
    // Measured now, because the box is moved into the cipher below.
    const std::optional<qint64> openedBoxLength =
        box ? std::make_optional<qint64>(box->size()) : std::nullopt;
    // A box that cannot be opened costs only its own row; other exceptions still reach the caller.
    try {
        auto [text, data] = m_cipher->open(std::move(box));
        clip.text = std::move(text);
        clip.data = std::move(data);
    } catch (const SealedBoxError&) {
        return false;
    }
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
    // Without listed nothing is kept, so a search through thousands of rows does not hold all
    // their content.
    if (openedBoxLength && listed)
        listed->insert(idText, OpenedContent{*openedBoxLength, clip.text, clip.data, clip.fingerprint});
    return true;
}

// Counts only accepted clips towards keep, so unreadable or refused rows are passed over and
// reading goes on. The size is tested first, so no row is stepped to once enough are found.
QList<ClipboardClip> ClipboardHistoryStore::readClips(Statement& statement, qsizetype keep,
                                                      const std::function<bool(const ClipboardClip&)>& accept,
                                                      QHash<QString, OpenedContent>* listed) {
    QList<ClipboardClip> clips;
    while (clips.size() < keep && statement.nextRow()) {
        std::optional<ClipboardClip> clip = clipFromRow(statement, listed);
        if (!clip || (accept && !accept(*clip)))
            continue;
        clips.append(std::move(*clip));
    }
    return clips;
}

// A blank query gives the plain list and refreshes what is remembered. Any other query tests clips
// in list order and stops at limit matches, so a match beyond the scanned rows is not found.
QList<ClipboardClip> ClipboardHistoryStore::recentClips(const QString& query, int limit) {
    const QString trimmed = query.trimmed();
    if (limit <= 0)
        return {};
    // A search with limit 20 gives 200 and is raised to 5000; with limit 800 it scans 8000.
    // Widening before the multiplication keeps a large limit from overflowing int.
    const qint64 scanned =
        trimmed.isEmpty() ? qint64(limit) : std::max<qint64>(qint64(limit) * 10, searchScanMinimum);
    const qint64 rowsAsked = std::min<qint64>(scanned, std::numeric_limits<qint32>::max());

    std::lock_guard lock(m_queue);
    if (trimmed.isEmpty()) {
        // Taken before the rows are read: a commit by another connection meanwhile shows next time.
        const RowChanges changes = rowChanges();
        std::optional<QList<ListedRow>> rows = relistFromLastListing(limit, changes);
        if (!rows) {
            const QByteArray sql = rowQuery(listOrder);
            Statement statement(*this, sql.constData());
            statement.bind(1, rowsAsked);
            QHash<QString, OpenedContent> listed;
            listed.reserve(limit);
            rows.emplace();
            while (rows->size() < limit && statement.nextRow()) {
                if (std::optional<ClipboardClip> clip = clipFromRow(statement, &listed))
                    rows->append(ListedRow{statement.integer(rowidColumn), *statement.text(idColumn), *clip});
            }
            // Only after the loop, since openContent still looks in the old content while rows are
            // read.
            m_openedContent = std::move(listed);
        }
        // Saved content that the list used has been copied into m_openedContent by now; keeping
        // the rest would only hold memory.
        m_savedContent.clear();
        QList<ClipboardClip> clips;
        clips.reserve(rows->size());
        for (const ListedRow& row : std::as_const(*rows))
            clips.append(row.clip);
        m_listing = Listing{limit, changes, std::move(*rows)};
        return clips;
    }
    const QByteArray sql = rowQuery(listOrder);
    Statement statement(*this, sql.constData());
    statement.bind(1, rowsAsked);
    // Matching is done on opened clips, as SQL cannot look inside a box.
    return readClips(statement, limit, [&trimmed](const ClipboardClip& clip) {
        return clip.searchText().contains(trimmed, Qt::CaseInsensitive);
    });
}

// Nothing comes back both for an unknown id and for a row that cannot be read.
std::optional<ClipboardClip> ClipboardHistoryStore::clip(const QUuid& id) {
    std::lock_guard lock(m_queue);
    const QByteArray sql = rowQuery("WHERE id = ?1 LIMIT 1");
    Statement statement(*this, sql.constData());
    statement.bind(1, uuidText(id));
    const QList<ClipboardClip> clips = readClips(statement, 1);
    return clips.isEmpty() ? std::nullopt : std::make_optional(clips.first());
}

// The column holds the keyed form that insertOrUpdate writes, so the plain fingerprint is keyed
// before comparing. Of several matches the newest is taken.
std::optional<ClipboardClip> ClipboardHistoryStore::clipWithFingerprint(const QString& fingerprint) {
    std::lock_guard lock(m_queue);
    const QByteArray sql = rowQuery("WHERE fingerprint = ?1 ORDER BY created_at DESC LIMIT 1");
    Statement statement(*this, sql.constData());
    statement.bind(1, m_cipher->keyedFingerprint(fingerprint));
    const QList<ClipboardClip> clips = readClips(statement, 1);
    return clips.isEmpty() ? std::nullopt : std::make_optional(clips.first());
}

// Oldest first and without a limit, with the content of each clip opened; pendingClipIDs answers
// without that cost.
QList<ClipboardClip> ClipboardHistoryStore::pendingClips() {
    std::lock_guard lock(m_queue);
    const QByteArray sql = rowQuery("WHERE sync_state = ?1 ORDER BY created_at ASC");
    Statement statement(*this, sql.constData());
    statement.bind(1, ClipboardSyncStates::rawValue(ClipboardSyncState::pending));
    return readClips(statement, std::numeric_limits<qsizetype>::max());
}

QList<QUuid> ClipboardHistoryStore::pendingClipIDs() {
    std::lock_guard lock(m_queue);
    Statement statement(*this, "SELECT id FROM clips WHERE sync_state = ?1 ORDER BY created_at ASC");
    statement.bind(1, ClipboardSyncStates::rawValue(ClipboardSyncState::pending));
    return readIDs(statement);
}

QList<QUuid> ClipboardHistoryStore::pendingDeletionIDs() {
    std::lock_guard lock(m_queue);
    Statement statement(*this, "SELECT id FROM deleted_clips ORDER BY deleted_at ASC");
    return readIDs(statement);
}

// Expects the id as the first column. NULL or unparsable ids are skipped, so the result can be
// shorter than the rows.
QList<QUuid> ClipboardHistoryStore::readIDs(Statement& statement) {
    QList<QUuid> ids;
    while (statement.nextRow()) {
        const std::optional<QString> text = statement.text(0);
        if (!text)
            continue;
        if (const std::optional<QUuid> id = parseUuidText(*text))
            ids.append(*id);
    }
    return ids;
}

// A step that fails also answers false, just like a missing tombstone.
bool ClipboardHistoryStore::hasTombstone(const QUuid& id) {
    std::lock_guard lock(m_queue);
    Statement statement(*this, "SELECT 1 FROM deleted_clips WHERE id = ?1 LIMIT 1");
    statement.bind(1, uuidText(id));
    return statement.nextRow();
}
