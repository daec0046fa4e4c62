/*
 * Runs ClipboardHistoryStore against a real SQLite file and checks both the clips it returns and
 * the rows, files and modes it leaves on disk. The usual path is makeClip, then a store from
 * openStore, then a SqliteFile: a second connection to the same path that reads columns raw or
 * changes them behind the store's back. The tests share one key, so sealed boxes and keyed
 * fingerprints found on disk can be opened or recomputed directly. Triggers, foreign boxes and
 * locks made through that second connection stand in for failures and for other writers. Several
 * tests close and reopen the store, since migration, sealing and keying happen at open.
 */
#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "support/SqliteFile.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// 64 hex digits make 32 bytes. The length matters: OpeningFailuresNameTheirCause expects a 16-byte
// key to be refused. Tests that need a key the store does not hold use 32 repeated bytes instead.
const QByteArray key =
    QByteArray::fromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Times are seconds since 1970, and updatedAt starts equal to createdAt, so a later difference
// shows that a row was touched. Two calls with the same text give two ids but one fingerprint,
// which is how tests make duplicates.
ClipboardClip makeClip(const QString& text, double createdAt,
                       ClipboardSyncState state = ClipboardSyncState::localOnly, bool pinned = false) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::fromSecondsSince1970(createdAt);
    clip.updatedAt = clip.createdAt;
    clip.kind = ClipboardClipKind::text;
    clip.text = text;
    clip.sourceDevice = QStringLiteral("Desk");
    // Computed last, from the kind and text set above and the still unset data and file name. A
    // test that changes any of these four afterwards holds an outdated fingerprint until it calls
    // refingerprinted.
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
    clip.isPinned = pinned;
    clip.syncState = state;
    return clip;
}

// The fingerprint of what the clip now holds, as the store reads it back.
ClipboardClip refingerprinted(ClipboardClip clip) {
    // The parameter is a copy, so the caller's clip keeps its old fingerprint unless the result is
    // assigned back.
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
    return clip;
}

// Masks off the file type and leaves the permission, set-id and sticky bits, so a result can be
// compared with 0600 or 0700 directly. For a missing file the expectation fails and the zeroed
// struct yields 0.
mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

QStringList texts(const QList<ClipboardClip>& clips) {
    QStringList result;
    for (const ClipboardClip& clip : clips)
        result.append(clip.text.value_or(QStringLiteral("<none>")));
    return result;
}

// The column layout as other implementations expect it, in order: name, type, not null, default, key.
const QList<QVariantList> clipsColumns = {
    {"id", "TEXT", 0, QVariant(), 1},
    {"created_at", "REAL", 1, QVariant(), 0},
    {"updated_at", "REAL", 1, QVariant(), 0},
    {"kind", "TEXT", 1, QVariant(), 0},
    {"text_content", "TEXT", 0, QVariant(), 0},
    {"binary_content", "BLOB", 0, QVariant(), 0},
    {"file_name", "TEXT", 0, QVariant(), 0},
    {"mime_type", "TEXT", 0, QVariant(), 0},
    {"source_bundle_id", "TEXT", 0, QVariant(), 0},
    {"source_app_name", "TEXT", 0, QVariant(), 0},
    {"source_device", "TEXT", 1, QVariant(), 0},
    {"fingerprint", "TEXT", 1, QVariant(), 0},
    {"is_pinned", "INTEGER", 1, "0", 0},
    {"sync_state", "TEXT", 1, QVariant(), 0},
    {"encrypted_content", "BLOB", 0, QVariant(), 0},
    {"encryption_version", "INTEGER", 1, "0", 0},
};

QList<QVariantList> columnsOf(SqliteFile& file, const QString& table) {
    QList<QVariantList> columns;
    for (const QVariantList& row : file.rows("PRAGMA table_info(" + table + ")"))
        columns.append({row[1], row[2], row[3], row[4], row[5]});
    return columns;
}

// Turns every value that is present into a string, so an integer 1 from SQLite equals the literal
// 1 in an expectation whatever integer type each variant holds. NULL stays an invalid variant and
// therefore still differs from an empty string.
QList<QVariantList> normalized(const QList<QVariantList>& rows) {
    QList<QVariantList> result;
    for (const QVariantList& row : rows) {
        QVariantList converted;
        for (const QVariant& value : row)
            converted.append(value.isValid() ? QVariant(value.toString()) : QVariant());
        result.append(converted);
    }
    return result;
}

// GoogleTest builds a new fixture object for each test, so folder and path are worked out anew
// every time. A store from openStore that is not kept in a variable is destroyed at the end of its
// statement; tests use this to open and close the file in one line.
class HistoryStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardHistoryStore> openStore() {
        return std::make_unique<ClipboardHistoryStore>(path, key);
    }

    // Must stay declared before path: members are initialized in declaration order, and path is
    // built from this value.
    QString folder = TestSupport::makeTemporaryFolder();
    QString path = folder + "/Clipboard.sqlite3";
};

// Inserts a row the way another writer might, bypassing the store's checks.
void insertRaw(SqliteFile& file, const QVariantList& values) {
    // Takes seven values: id, time, kind, text, state, box and encryption version. ?2 fills both
    // time columns. The rows come out unpinned, without binary content, and all with the
    // fingerprint 'f', so a test that looks up fingerprints has to set them afterwards.
    file.rows(
        "INSERT INTO clips (id, created_at, updated_at, kind, text_content, binary_content, source_device, "
        "fingerprint, is_pinned, sync_state, encrypted_content, encryption_version) "
        "VALUES (?1, ?2, ?2, ?3, ?4, NULL, 'Desk', 'f', 0, ?5, ?6, ?7)",
        values);
}

} // namespace

TEST_F(HistoryStoreTest, NewDatabaseHasTheSharedLayoutAndReopeningChangesNothing) {
    // The temporary store is gone again when this statement ends; what the second connection reads
    // below is what opening alone left in the file.
    openStore();
    SqliteFile file(path);
    EXPECT_EQ(normalized(columnsOf(file, "clips")), normalized(clipsColumns));
    EXPECT_EQ(normalized(columnsOf(file, "deleted_clips")),
              normalized({{"id", "TEXT", 0, QVariant(), 1}, {"deleted_at", "REAL", 1, QVariant(), 0}}));
    // index_xinfo's fourth column is 1 for a descending key.
    EXPECT_EQ(
        normalized(file.rows("SELECT name, desc FROM pragma_index_xinfo('clips_created_idx') WHERE key = 1")),
        normalized({{"created_at", 1}}));
    EXPECT_EQ(
        normalized(file.rows("SELECT name FROM pragma_index_xinfo('clips_fingerprint_idx') WHERE key = 1")),
        normalized({{"fingerprint"}}));
    // Our own index beside the shared ones: it serves the list's order and pruning, and an older
    // reader ignores it.
    EXPECT_EQ(normalized(file.rows(
                  "SELECT name, desc FROM pragma_index_xinfo('clips_pinned_created') WHERE key = 1")),
              normalized({{"is_pinned", 1}, {"created_at", 1}}));
    // The fourth column of EXPLAIN QUERY PLAN is the readable detail. It names the index a step
    // uses, and it mentions a TEMP B-TREE when SQLite has to sort the rows itself, so the checks
    // below look for the first and rule out the second.
    const auto plan = [&file](const QString& sql) {
        QStringList details;
        for (const QVariantList& row : file.rows("EXPLAIN QUERY PLAN " + sql))
            details.append(row.value(3).toString());
        return details.join(QLatin1Char('\n'));
    };
    EXPECT_TRUE(plan("SELECT id FROM clips ORDER BY is_pinned DESC, created_at DESC LIMIT 500")
                    .contains(QStringLiteral("clips_pinned_created")));
    EXPECT_FALSE(plan("SELECT id FROM clips ORDER BY is_pinned DESC, created_at DESC LIMIT 500")
                     .contains(QStringLiteral("TEMP B-TREE")))
        << "the list is read in index order, not sorted";
    // The index holds created_at in descending order, yet this asks for ascending. With is_pinned
    // fixed by an equality, SQLite can walk that part of the index backwards, so finding the
    // oldest unpinned rows needs no sort.
    const QString oldestUnpinned =
        plan("SELECT rowid FROM clips WHERE is_pinned = 0 ORDER BY created_at ASC LIMIT 5");
    EXPECT_TRUE(oldestUnpinned.contains(QStringLiteral("clips_pinned_created")))
        << oldestUnpinned.toStdString();
    EXPECT_FALSE(oldestUnpinned.contains(QStringLiteral("TEMP B-TREE")))
        << "pruning walks an index, not a sort";
    EXPECT_EQ(file.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));

    // Comparing the stored SQL as well as the names means a second open that adds, drops or
    // rewrites a table or index shows up here, not just one that changes the number of objects.
    const QList<QVariantList> schema = file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    openStore();
    EXPECT_EQ(file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
}

TEST_F(HistoryStoreTest, FilesAreOwnerOnlyWhateverTheUmask) {
    // With umask 022 a newly created file can be readable by everyone, so modes of 0600 and 0700
    // below must come from the store itself. The umask belongs to the whole process, which is why
    // the old one is put back at the end.
    const mode_t previous = ::umask(022);
    {
        // The default location, under this test process's own XDG_DATA_HOME.
        ClipboardHistoryStore store(std::nullopt, key);
        // A write makes sure the log and shared-memory files exist. SQLite normally removes them
        // when the last connection closes, so their modes are checked while this store is still
        // open.
        store.save(makeClip("x", 1));
        const QString database = ClipboardHistoryStore::defaultDatabasePath();
        EXPECT_EQ(database, Paths::applicationSupport() + "/Clipboard.sqlite3");
        EXPECT_EQ(modeOf(Paths::applicationSupport()), 0700u);
        EXPECT_EQ(modeOf(database), 0600u);
        EXPECT_EQ(modeOf(database + "-wal"), 0600u);
        EXPECT_EQ(modeOf(database + "-shm"), 0600u);
    }
    {
        // Files left with a wider mode are narrowed at the next open.
        SqliteFile file(path);
        // This connection stays open through the block and so keeps the -wal and -shm files in
        // place. Without it they could vanish when the temporary store closes, before their modes
        // are read.
        file.execute("PRAGMA journal_mode=WAL; CREATE TABLE t(x)");
        for (const QString& name : {path, path + "-wal", path + "-shm"})
            ::chmod(QFile::encodeName(name).constData(), 0644);
        openStore();
        for (const QString& name : {path, path + "-wal", path + "-shm"})
            EXPECT_EQ(modeOf(name), 0600u) << name.toStdString();
    }
    ::umask(previous);
}

TEST_F(HistoryStoreTest, SavedClipsAreSealedOnDiskAndReadBackWhole) {
    auto store = openStore();
    ClipboardClip text = makeClip(QStringLiteral("a secret text"), 100.25, ClipboardSyncState::pending, true);
    text.sourceBundleID = QStringLiteral("org.example.Editor");
    text.sourceAppName = QStringLiteral("Editor");
    ClipboardClip image = makeClip(QStringLiteral("image"), 101.5);
    image.kind = ClipboardClipKind::image;
    image.text.reset();
    image.data = QByteArray("\x89PNG\x00\x01", 6);
    image.fileName = QStringLiteral("Clipboard Image.png");
    image.mimeType = QStringLiteral("image/png");
    // The content here is present but empty, whereas the clip called nothing has neither text nor
    // data. The two must stay apart on disk: the first gets a box holding an empty data value, the
    // second gets no box at all.
    ClipboardClip empty = makeClip(QStringLiteral("empty"), 102);
    empty.kind = ClipboardClipKind::file;
    empty.text.reset();
    empty.data = QByteArray();
    ClipboardClip nothing = makeClip(QStringLiteral("nothing"), 103, ClipboardSyncState::remote);
    nothing.kind = ClipboardClipKind::link;
    nothing.text.reset();
    // makeClip fingerprinted placeholder texts that these three clips no longer have. The
    // recomputed values match the final content, and the one for image is the argument of the
    // fingerprint lookup below.
    image = refingerprinted(image);
    empty = refingerprinted(empty);
    nothing = refingerprinted(nothing);
    for (const ClipboardClip& clip : {text, image, empty, nothing})
        store->save(clip);

    for (const ClipboardClip& clip : {text, image, empty, nothing})
        EXPECT_EQ(store->clip(clip.id), clip) << ClipboardClipKinds::rawValue(clip.kind).toStdString();
    EXPECT_EQ(store->clipWithFingerprint(image.fingerprint), image);

    SqliteFile file(path);
    const QList<QVariantList> rows = file.rows("SELECT id, text_content, binary_content, encryption_version, "
                                               "encrypted_content FROM clips ORDER BY created_at");
    ASSERT_EQ(rows.size(), 4);
    // The JSON inside each box, in order of creation time. Binary data is base64: the six bytes 89
    // 50 4E 47 00 01 become iVBO for the first three and RwAB for the rest. A clip's text and data
    // go in here; its file name does not, as the image's entry shows.
    const QList<std::optional<QByteArray>> expectedJson = {
        QByteArray(R"({"text":"a secret text"})"),
        QByteArray(R"({"data":"iVBORwAB"})"),
        QByteArray(R"({"data":""})"),
        std::nullopt,
    };
    // Rows and clips pair up by position because the creation times 100.25, 101.5, 102 and 103
    // follow the order of the lists. The plain columns must be NULL and the version 1 for each of
    // them, even for the clip that has no box.
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const QVariantList& row = rows[index];
        EXPECT_EQ(row[0].toString(), uuidText(QList{text, image, empty, nothing}[index].id));
        EXPECT_FALSE(row[1].isValid());
        EXPECT_FALSE(row[2].isValid());
        EXPECT_EQ(row[3].toLongLong(), 1);
        if (!expectedJson[index]) {
            EXPECT_FALSE(row[4].isValid()) << "no content, no box";
            continue;
        }
        const QByteArray box = row[4].toByteArray();
        // AES-GCM does not pad, so the overhead is the same 28 bytes for any content: the 24
        // characters of the text clip's JSON give a box of 52 bytes, and the 11 of the empty one
        // give 39.
        EXPECT_EQ(box.size(), expectedJson[index]->size() + 28);
        EXPECT_EQ(Crypto::aesGcmOpenCombined(key, box), expectedJson[index]);
    }
}

TEST_F(HistoryStoreTest, SavingAStoredIdChangesOnlyPinStateAndUpdateTime) {
    auto store = openStore();
    const ClipboardClip original = makeClip(QStringLiteral("first"), 10);
    store->save(original);
    // Differs from the stored clip in text, creation time, pin and sync state. After the save, the
    // pin, the sync state and the update time are taken over, while text, fingerprint and creation
    // time stay as first stored. Storing new content under an old id is the job of replaceClip.
    ClipboardClip changed = makeClip(QStringLiteral("second"), 20, ClipboardSyncState::synced, true);
    changed.id = original.id;
    changed.updatedAt = Timestamp::fromSecondsSince1970(30);
    store->save(changed);

    ClipboardClip expected = original;
    expected.updatedAt = changed.updatedAt;
    expected.isPinned = true;
    expected.syncState = ClipboardSyncState::synced;
    EXPECT_EQ(store->clip(original.id), expected);
    EXPECT_EQ(store->recentClips(QString(), 10), QList{expected});
}

TEST_F(HistoryStoreTest, UnreadableRowsAreSkippedButStillRemovable) {
    auto store = openStore();
    const ClipboardClip good = makeClip(QStringLiteral("good"), 1, ClipboardSyncState::synced);
    store->save(good);
    // Sealed under a different 32-byte key, so it is a well-formed box that the store's own key
    // cannot open.
    const QByteArray foreignBox = *LocalDataCipher(QByteArray(32, 'o')).seal(QStringLiteral("other key"), {});
    const QString badKind = uuidText(QUuid::createUuid());
    const QString badState = uuidText(QUuid::createUuid());
    const QString badBox = uuidText(QUuid::createUuid());
    {
        SqliteFile file(path);
        // The four raw rows each fail to read for a different reason: an unknown kind, an unknown
        // sync state, a box under another key, and an id that is no UUID. Their times, 2 to 5,
        // make them all newer than the good clip.
        insertRaw(file, {badKind, 2.0, "sticker", "plain", "synced", QVariant(), 0});
        insertRaw(file, {badState, 3.0, "text", "plain", "archived", QVariant(), 0});
        insertRaw(file, {badBox, 4.0, "text", QVariant(), "remote", foreignBox, 1});
        insertRaw(file, {"not-a-uuid", 5.0, "text", "plain", "pending", QVariant(), 0});
        // Gives the four raw rows the same keyed fingerprint the good row already has on disk. A
        // lookup by fingerprint now has five candidates, and the newest is the row with the id
        // that is no UUID.
        file.rows("UPDATE clips SET fingerprint = ?1 WHERE id <> ?2",
                  {LocalDataCipher(key).keyedFingerprint(good.fingerprint), uuidText(good.id)});
    }
    EXPECT_EQ(store->recentClips(QString(), 10), QList{good});
    EXPECT_EQ(store->recentClips(QStringLiteral("plain"), 10), QList<ClipboardClip>{});
    EXPECT_EQ(store->pendingClips(), QList<ClipboardClip>{});
    for (const QString& id : {badKind, badState, badBox})
        EXPECT_EQ(store->clip(*parseUuidText(id)), std::nullopt) << id.toStdString();
    // The newest row of a fingerprint decides, even when an older one is readable.
    EXPECT_EQ(store->clipWithFingerprint(good.fingerprint), std::nullopt);

    store->removeClip(*parseUuidText(badKind));
    // An empty list means that no synced or remote clip is to be kept. That removes the good clip
    // and the row with the foreign box by their state column, without having to read them. The
    // states "archived" and "pending" are out of its reach.
    store->removeSyncedClips({});
    SqliteFile file(path);
    EXPECT_EQ(normalized(file.rows("SELECT id FROM clips ORDER BY created_at")),
              normalized({{badState}, {"not-a-uuid"}}));
    // A count of 0 still leaves the newest unpinned row, as the pruning test further down also
    // shows. Of the two rows left, the one at time 3 goes and the one at time 5 stays.
    store->prune(std::nullopt, 0);
    EXPECT_EQ(normalized(file.rows("SELECT id FROM clips")), normalized({{"not-a-uuid"}}));
}

TEST_F(HistoryStoreTest, ListsPinnedFirstThenNewestAndSearchesInAnyCase) {
    auto store = openStore();
    store->save(makeClip(QStringLiteral("old pinned"), 1, ClipboardSyncState::localOnly, true));
    store->save(makeClip(QStringLiteral("new pinned"), 5, ClipboardSyncState::localOnly, true));
    store->save(makeClip(QStringLiteral("older xAbCy"), 2));
    store->save(makeClip(QStringLiteral("newest"), 9));
    ClipboardClip named = makeClip(QStringLiteral("middle"), 4);
    named.fileName = QStringLiteral("ABC.txt");
    store->save(named);

    // Pinned clips come first whatever their age, so the one from time 1 precedes the unpinned one
    // from time 9. Within each group the order is newest first: 5, 1, then 9, 4, 2.
    const QStringList all = {"new pinned", "old pinned", "newest", "middle", "older xAbCy"};
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), all);
    // A search of nothing but white space counts as no search and returns the full list.
    EXPECT_EQ(texts(store->recentClips(QStringLiteral(" \t\n "), 10)), all);
    EXPECT_EQ(texts(store->recentClips(QString(), 2)), all.mid(0, 2));
    // The search text is trimmed before matching. "middle" is found through its file name ABC.txt
    // and "older xAbCy" through its text, so both fields are searched without regard to case.
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("  abc "), 10)),
              (QStringList{"middle", "older xAbCy"}));
    // The limit counts matches, not rows looked at: three clips that do not match come before
    // "middle" in list order, and it is still found with a limit of 1.
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("abc"), 1)), QStringList{"middle"});
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("desk"), 10)), all) << "the device name is searched";
    EXPECT_TRUE(store->recentClips(QString(), 0).isEmpty());
    EXPECT_TRUE(store->recentClips(QString(), -1).isEmpty()) << "a negative limit is no limit to SQLite";
}

TEST_F(HistoryStoreTest, SearchScansAtMostFiveThousandRowsForTheListLimit) {
    auto store = openStore();
    {
        SqliteFile file(path);
        // One transaction for all 5001 inserts; without it each would be committed on its own,
        // which is far slower. The rows are plain ones with version 0, and the results below show
        // that lists read those too.
        file.execute("BEGIN");
        insertRaw(file, {uuidText(QUuid::createUuid()), 0.0, "text", "needle", "localOnly", QVariant(), 0});
        for (int index = 1; index <= 5000; ++index)
            insertRaw(file, {uuidText(QUuid::createUuid()), double(index), "text", "hay", "localOnly",
                             QVariant(), 0});
        file.execute("COMMIT");
    }
    // The needle is the oldest of 5001 rows, one beyond the 5000 newest. A limit of 500 does not
    // reach it and a limit of 501 does, so the number of rows a search examines grows with the
    // limit asked for.
    EXPECT_TRUE(store->recentClips(QStringLiteral("needle"), 500).isEmpty());
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("needle"), 501)), QStringList{"needle"});
    // The largest int checks that a scan bound derived from the limit does not overflow: all 5000
    // matching rows must come back.
    EXPECT_EQ(store->recentClips(QStringLiteral("hay"), std::numeric_limits<int>::max()).size(), 5000);
}

TEST_F(HistoryStoreTest, FingerprintLookupTakesTheNewest) {
    auto store = openStore();
    ClipboardClip older = makeClip(QStringLiteral("same"), 1);
    ClipboardClip newer = makeClip(QStringLiteral("same"), 2);
    // Saved in reverse, so the newer clip is the first row inserted. A lookup that went by
    // insertion order instead of creation time would return the wrong one of these two duplicates.
    store->save(newer);
    store->save(older);
    EXPECT_EQ(store->clipWithFingerprint(newer.fingerprint), newer);
    EXPECT_EQ(store->clipWithFingerprint(QStringLiteral("0000")), std::nullopt);
}

TEST_F(HistoryStoreTest, TombstonedDeletionIsAtomic) {
    auto store = openStore();
    const ClipboardClip clip = makeClip(QStringLiteral("doomed"), 1);
    store->save(clip);
    const QUuid unknown = QUuid::createUuid();

    store->deleteClip(unknown);
    EXPECT_TRUE(store->hasTombstone(unknown)) << "a tombstone even without a row";
    // Unlike the call before it, this one has a row to delete as well. The pending deletions then
    // list both ids in the order they were made.
    store->deleteClip(clip.id);
    EXPECT_EQ(store->clip(clip.id), std::nullopt);
    EXPECT_EQ(store->pendingDeletionIDs(), (QList{unknown, clip.id}));

    SqliteFile file(path);
    const double first =
        file.value("SELECT deleted_at FROM deleted_clips WHERE id = ?1", {uuidText(clip.id)}).toDouble();
    // Deleting an id that already has a tombstone must neither fail nor add a second entry. The
    // time may be renewed but must not go back; equality is allowed because the clock may not have
    // moved between the two calls.
    store->deleteClip(clip.id);
    EXPECT_EQ(
        file.value("SELECT count(*) FROM deleted_clips WHERE id = ?1", {uuidText(clip.id)}).toLongLong(), 1);
    EXPECT_GE(
        file.value("SELECT deleted_at FROM deleted_clips WHERE id = ?1", {uuidText(clip.id)}).toDouble(),
        first);

    store->removeTombstone(unknown);
    store->removeTombstone(QUuid::createUuid());
    EXPECT_FALSE(store->hasTombstone(unknown));
    // Tombstones come oldest first; ids that are no UUIDs are left out.
    file.execute("INSERT INTO deleted_clips VALUES ('junk', 0)");
    // Inserted last but with time 1, long before the real deletions, so it comes first only if the
    // list is ordered by time. The junk entry has time 0 and would lead the list if it were not
    // left out.
    const QUuid earliest = QUuid::createUuid();
    file.rows("INSERT INTO deleted_clips VALUES (?1, 1)", {uuidText(earliest)});
    EXPECT_EQ(store->pendingDeletionIDs(), (QList{earliest, clip.id}));

    // When the deletion fails, the tombstone goes with it.
    const ClipboardClip kept = makeClip(QStringLiteral("kept"), 2);
    store->save(kept);
    // Makes every DELETE on clips fail inside SQLite while writes to deleted_clips still work. The
    // store must undo the tombstone together with the refused deletion, and the trigger's own
    // message must reach the caller in the error text.
    file.execute("CREATE TRIGGER refuse BEFORE DELETE ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END");
    try {
        store->deleteClip(kept.id);
        ADD_FAILURE() << "the deletion went through";
    } catch (const ClipboardHistoryStoreError& error) {
        EXPECT_EQ(error.kind(), ClipboardHistoryStoreError::Kind::execute);
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("Could not update clipboard history: refused"));
    }
    EXPECT_FALSE(store->hasTombstone(kept.id));
    EXPECT_EQ(store->clip(kept.id), kept);
}

TEST_F(HistoryStoreTest, ReplacingADuplicateKeepsTheOldClipWhenTheSaveFails) {
    auto store = openStore();
    // Synced on purpose: replacing such a clip also writes a tombstone, as the next test shows, so
    // the failing save below has a tombstone to take back as well as a row to restore.
    const ClipboardClip old = makeClip(QStringLiteral("dup"), 1, ClipboardSyncState::synced, true);
    store->save(old);
    ClipboardClip capture = makeClip(QStringLiteral("dup"), 2, ClipboardSyncState::pending, true);

    SqliteFile file(path);
    file.execute("CREATE TRIGGER refuse BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_THROW(store->replaceClip(old.id, capture), ClipboardHistoryStoreError);
    EXPECT_EQ(store->recentClips(QString(), 10), QList{old});

    EXPECT_FALSE(store->hasTombstone(old.id)) << "the tombstone goes with the failed save";

    file.execute("DROP TRIGGER refuse");
    // The same call that failed now goes through, which shows that the failed attempt left nothing
    // behind that blocks a retry, such as an open transaction.
    store->replaceClip(old.id, capture);
    EXPECT_EQ(store->recentClips(QString(), 10), QList{capture});

    // Replacing a clip by new content under its own id stores the new content.
    ClipboardClip sameId = makeClip(QStringLiteral("new content"), 3);
    sameId.id = capture.id;
    // Contrast with save, which keeps the stored content when the id is already there. Here the
    // old row has to give way first, or the new text would be ignored.
    store->replaceClip(capture.id, sameId);
    EXPECT_EQ(store->clip(capture.id), sameId);
}

TEST_F(HistoryStoreTest, ReplacingLeavesATombstoneOnlyForAClipTheRoomHas) {
    auto store = openStore();
    for (const ClipboardSyncState state : {ClipboardSyncState::pending, ClipboardSyncState::synced,
                                           ClipboardSyncState::remote, ClipboardSyncState::localOnly}) {
        const ClipboardClip old = makeClip(QStringLiteral("dup"), 1, state);
        store->save(old);
        const ClipboardClip capture = makeClip(QStringLiteral("dup"), 2, ClipboardSyncState::pending);
        // The old clip's state decides about the tombstone, not the new one's: the capture is
        // pending in every round, yet the expected outcome changes with the loop's state.
        store->replaceClip(old.id, capture);
        const bool roomHasIt = state == ClipboardSyncState::synced || state == ClipboardSyncState::remote;
        EXPECT_EQ(store->hasTombstone(old.id), roomHasIt)
            << ClipboardSyncStates::rawValue(state).toStdString();
        EXPECT_EQ(store->clip(old.id), std::nullopt);
        // Empties the table for the next round. removeClip writes no tombstone, so after four
        // rounds only the synced and the remote clip have left one, which gives the two counted at
        // the end.
        store->removeClip(capture.id);
    }
    EXPECT_EQ(store->pendingDeletionIDs().size(), 2);
}

TEST_F(HistoryStoreTest, BulkStateChangesUnderADecimalCommaLocale) {
    // Under this default a number formatted through QLocale gets a decimal comma, 0,5 instead of
    // 0.5. A time turned into SQL text that way would be cut short or misread, so the bulk updates
    // are run and checked under it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto store = openStore();
    struct Case {
        std::function<void(ClipboardHistoryStore&)> operation;
        // States of the pending, synced, remote and localOnly rows afterwards, and which were touched.
        QStringList expected;
        QList<bool> touched;
    };
    // The argument of markForNewRoom decides only what synced clips become. Remote clips turn
    // localOnly in both cases, and rows that were pending or localOnly keep their state and time.
    // markNonRemotePending, by contrast, renews the time even of a row that was already pending.
    const QList<Case> cases = {
        {&ClipboardHistoryStore::markNonRemotePending,
         {"pending", "pending", "remote", "pending"},
         {true, true, false, true}},
        {&ClipboardHistoryStore::markLocalOnlyPending,
         {"pending", "synced", "remote", "pending"},
         {false, false, false, true}},
        {&ClipboardHistoryStore::markPendingLocalOnly,
         {"localOnly", "synced", "remote", "localOnly"},
         {true, false, false, false}},
        // A new room: what the old one held stays here, out of reach of the new room's snapshot.
        {[](ClipboardHistoryStore& store) { store.markForNewRoom(ClipboardSyncState::pending); },
         {"pending", "pending", "localOnly", "localOnly"},
         {false, true, true, false}},
        {[](ClipboardHistoryStore& store) { store.markForNewRoom(ClipboardSyncState::localOnly); },
         {"pending", "localOnly", "localOnly", "localOnly"},
         {false, true, true, false}},
    };
    const QList<ClipboardSyncState> states = {ClipboardSyncState::pending, ClipboardSyncState::synced,
                                              ClipboardSyncState::remote, ClipboardSyncState::localOnly};
    for (const Case& entry : cases) {
        QList<QUuid> ids;
        SqliteFile file(path);
        file.execute("DELETE FROM clips");
        for (int index = 0; index < states.size(); ++index) {
            ClipboardClip clip = makeClip(QString::number(index), index + 0.5, states[index]);
            ids.append(clip.id);
            store->save(clip);
        }
        // Taken after the saves and right before the operation, so a touched row must carry this
        // time or a later one. A time cut to whole seconds would normally fall below it: 1000.4
        // stored as 1000 is less than 1000.4.
        const double before = Timestamp::now().secondsSince1970;
        entry.operation(*store);
        for (int index = 0; index < states.size(); ++index) {
            const QVariantList row =
                file.rows("SELECT sync_state, updated_at FROM clips WHERE id = ?1", {uuidText(ids[index])})
                    .value(0);
            // A missing row gives an empty list through value(0); stopping here prevents the
            // indexing below from reading past its end.
            ASSERT_EQ(row.size(), 2);
            EXPECT_EQ(row[0].toString(), entry.expected[index]);
            if (entry.touched[index])
                EXPECT_GE(row[1].toDouble(), before) << "a real number of seconds, not a truncated one";
            else
                EXPECT_EQ(row[1].toDouble(), index + 0.5);
        }
    }

    store->updateSyncState(QUuid::createUuid(), ClipboardSyncState::synced); // a missing row is no error
    // The default locale is shared by the whole process. It is set to the C locale so that tests
    // running later do not format numbers the German way.
    QLocale::setDefault(QLocale::c());
}

TEST_F(HistoryStoreTest, PendingClipsComeOldestFirst) {
    auto store = openStore();
    // Saved before the earlier clip, so the expected order can only come from the creation time.
    // It is the reverse of the order recentClips uses.
    const ClipboardClip later = makeClip(QStringLiteral("later"), 5, ClipboardSyncState::pending);
    const ClipboardClip earlier = makeClip(QStringLiteral("earlier"), 1, ClipboardSyncState::pending);
    store->save(later);
    store->save(earlier);
    store->save(makeClip(QStringLiteral("local"), 3));
    EXPECT_EQ(texts(store->pendingClips()), (QStringList{"earlier", "later"}));
    // pendingClipIDs must give the same clips in the same order as pendingClips, and both must
    // drop a clip once its state moves on.
    EXPECT_EQ(store->pendingClipIDs(), (QList{earlier.id, later.id}));
    store->updateSyncState(earlier.id, ClipboardSyncState::synced);
    EXPECT_EQ(texts(store->pendingClips()), QStringList{"later"});
    EXPECT_EQ(store->pendingClipIDs(), QList{later.id});
    EXPECT_EQ(store->clip(earlier.id)->syncState, ClipboardSyncState::synced);
}

TEST_F(HistoryStoreTest, ReconcileRemovesOnlySyncedAndRemoteClipsTheRelayLost) {
    auto store = openStore();
    const ClipboardClip synced = makeClip(QStringLiteral("synced"), 1, ClipboardSyncState::synced);
    const ClipboardClip remote = makeClip(QStringLiteral("remote"), 2, ClipboardSyncState::remote);
    const ClipboardClip kept = makeClip(QStringLiteral("kept"), 3, ClipboardSyncState::remote);
    for (const ClipboardClip& clip :
         {synced, remote, kept, makeClip(QStringLiteral("pending"), 4, ClipboardSyncState::pending),
          makeClip(QStringLiteral("local"), 5, ClipboardSyncState::localOnly)})
        store->save(clip);
    // The argument names the clips to keep. Of the synced and remote rows only "kept" survives
    // this call; pending and localOnly rows are not in the set either and stay anyway, because
    // their state exempts them.
    store->removeSyncedClips({kept.id});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"local", "pending", "kept"}));
    store->removeSyncedClips({});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"local", "pending"}));
    // A clip removed this way leaves no tombstone, unlike one removed by deleteClip, so it does
    // not turn up among the pending deletions.
    EXPECT_FALSE(store->hasTombstone(synced.id));
}

TEST_F(HistoryStoreTest, PruningKeepsPinnedClipsAndTheNewestUnpinned) {
    struct Case {
        std::optional<double> cutOff;
        int count;
        QStringList kept;
    };
    // Unpinned clips u1 to u5 have times 1 to 5, and both limits apply together. A cut-off of 3.5
    // with count 100 leaves u4 and u5; with count 1 only u5. Counts of 0 and -4 behave like 1. The
    // pinned clips are older than every cut-off and count towards neither limit.
    const QList<Case> cases = {
        {std::nullopt, 3, {"pin-old", "pin-new", "u5", "u4", "u3"}},
        {std::nullopt, 0, {"pin-old", "pin-new", "u5"}},
        {std::nullopt, -4, {"pin-old", "pin-new", "u5"}},
        {std::nullopt, 100, {"pin-old", "pin-new", "u5", "u4", "u3", "u2", "u1"}},
        {3.5, 100, {"pin-old", "pin-new", "u5", "u4"}},
        {3.5, 1, {"pin-old", "pin-new", "u5"}},
    };
    for (const Case& entry : cases) {
        // The log and shared-memory files have to go with the database, or remains of the previous
        // case would sit beside a new file. The store of that case has already been destroyed at
        // the end of its loop pass.
        QFile::remove(path);
        QFile::remove(path + "-wal");
        QFile::remove(path + "-shm");
        auto store = openStore();
        for (int index = 1; index <= 5; ++index)
            store->save(makeClip(QStringLiteral("u%1").arg(index), index));
        store->save(makeClip(QStringLiteral("pin-old"), 0, ClipboardSyncState::localOnly, true));
        store->save(makeClip(QStringLiteral("pin-new"), 0.5, ClipboardSyncState::localOnly, true));
        store->prune(entry.cutOff ? std::make_optional(Timestamp::fromSecondsSince1970(*entry.cutOff))
                                  : std::nullopt,
                     entry.count);
        QStringList kept = texts(store->recentClips(QString(), 100));
        EXPECT_EQ(kept.mid(0, 2), (QStringList{"pin-new", "pin-old"}));
        // The store lists the newer pinned clip first, while the table of cases names the older
        // one first. Swapping the two brings both into the same order.
        kept.swapItemsAt(0, 1);
        EXPECT_EQ(kept, entry.kept) << "count " << entry.count;
    }
}

// Pruning by count goes by the number of unpinned rows, kept as rows come, go and change their pin:
// through this store and through another connection to the file.
TEST_F(HistoryStoreTest, PruningByCountFollowsEveryChangeOfTheUnpinnedRows) {
    auto store = openStore();
    // Counts the rows through a separate connection, so the result does not depend on any number
    // the store itself may hold.
    const auto unpinned = [this] {
        SqliteFile file(path);
        return file.value("SELECT count(*) FROM clips WHERE is_pinned = 0").toInt();
    };
    QList<ClipboardClip> clips;
    for (int index = 1; index <= 6; ++index) {
        clips.append(makeClip(QStringLiteral("u%1").arg(index), index));
        store->save(clips.last());
    }
    store->prune(std::nullopt, 6);
    EXPECT_EQ(unpinned(), 6);

    // Pinned by a save of the same id: one fewer to count.
    ClipboardClip pinned = clips[0];
    pinned.isPinned = true;
    store->save(pinned);
    // With u1 pinned five unpinned rows remain, exactly the limit, so nothing may go. If the
    // pinned clip were still counted, the store would see six and remove u2.
    store->prune(std::nullopt, 5);
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"u1", "u6", "u5", "u4", "u3", "u2"}));

    // Another writer adds two unpinned rows and unpins the pinned one: the next prune sees all three.
    {
        SqliteFile file(path);
        for (int index = 0; index < 2; ++index)
            file.rows(
                "INSERT INTO clips (id, created_at, updated_at, kind, source_device, fingerprint, "
                "sync_state, encryption_version) VALUES (?1, ?2, ?2, 'text', 'Desk', 'f', 'localOnly', 1)",
                {uuidText(QUuid::createUuid()), 0.5 + index * 0.1});
        file.execute("UPDATE clips SET is_pinned = 0 WHERE is_pinned = 1");
    }
    // Five unpinned rows, two added and one unpinned make eight, so a limit of five removes three,
    // and prune returns that number. They are the oldest: the new rows at 0.5 and 0.6, and u1 at
    // 1.
    EXPECT_EQ(store->prune(std::nullopt, 5), 3);
    EXPECT_EQ(unpinned(), 5);
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"u6", "u5", "u4", "u3", "u2"}));

    // Removals through the store count too: two gone, so a limit of three removes nothing more
    // than the two oldest.
    store->removeClip(clips[5].id);
    store->deleteClip(clips[4].id);
    // The two calls above took u6 and u5, which leaves u4, u3 and u2. A limit of two therefore
    // removes just u2, and the repeated call finds nothing to do.
    EXPECT_EQ(store->prune(std::nullopt, 2), 1);
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"u4", "u3"}));
    EXPECT_EQ(store->prune(std::nullopt, 2), 0);
}

// A list read again after each kind of change is the list a store opening the file now reads: rows
// that came, went, moved or changed in place, a rowid taken again by a new row, and another
// writer's change.
TEST_F(HistoryStoreTest, EveryListReadAgainMatchesAFreshReading) {
    auto store = openStore();
    QList<ClipboardClip> saved;
    // Keeps every clip in the order it was saved, because the steps below pick clips out of saved
    // by index or take the last one.
    const auto add = [&](const QString& text, double createdAt) {
        saved.append(makeClip(text, createdAt));
        store->save(saved.last());
        return saved.last();
    };
    for (int index = 1; index <= 6; ++index)
        add(QStringLiteral("c%1").arg(index), index);
    // The steps run in this order on one store and build on each other, so moving or removing one
    // changes what later ones act on. The lambdas refer to saved and store directly and see their
    // current contents.
    const struct Step {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"nothing", [] {}},
        {"a newer clip", [&] { add(QStringLiteral("c7"), 7); }},
        {"an older clip from another device", [&] { add(QStringLiteral("synced"), 5.5); }},
        {"the newest deleted and its rowid taken again",
         [&] {
             // The last saved holds the highest rowid, which the next insert takes.
             store->deleteClip(saved.last().id);
             // c1 to c7 took rowids 1 to 7 and the clip just deleted had 8. SQLite hands out the
             // highest rowid plus one, so this clip gets 8 again. A list matched to earlier rows
             // by rowid alone would show the deleted clip's content here.
             add(QStringLiteral("taken again"), 8);
         }},
        {"an old clip pinned",
         [&] {
             // Saving a stored id with the pin set moves c1 from the end of the order to the very
             // front, so a clip outside the four listed ones enters the list without any row being
             // added.
             ClipboardClip pinned = saved[0];
             pinned.isPinned = true;
             store->save(pinned);
         }},
        {"a sync state changed", [&] { store->updateSyncState(saved[3].id, ClipboardSyncState::synced); }},
        {"all pending", [&] { store->markLocalOnlyPending(); }},
        {"a listed clip removed", [&] { store->removeClip(saved[4].id); }},
        {"pruned by count", [&] { store->prune(std::nullopt, 2); }},
        {"another writer's change",
         [&] {
             SqliteFile file(path);
             file.execute("UPDATE clips SET source_app_name = 'Other' WHERE is_pinned = 0");
         }},
        {"a clip after another writer's change", [&] { add(QStringLiteral("c9"), 9); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The first reading has to take in the change, and the second follows with nothing changed
        // in between. Both are held against a newly opened store, which has no earlier list to
        // draw on and must read everything from the file.
        const QList<ClipboardClip> listed = store->recentClips(QString(), 4);
        const QList<ClipboardClip> again = store->recentClips(QString(), 4);
        const QList<ClipboardClip> fresh = openStore()->recentClips(QString(), 4);
        EXPECT_EQ(listed, fresh) << texts(listed).join(u',').toStdString() << " / "
                                 << texts(fresh).join(u',').toStdString();
        EXPECT_EQ(again, fresh);
    }
}

TEST_F(HistoryStoreTest, OpenedContentNeverOutlivesItsRow) {
    auto store = openStore();
    ClipboardClip clip = makeClip(QStringLiteral("one"), 1, ClipboardSyncState::synced);
    store->save(clip);
    // Listed twice so that the store has both opened the content and had the chance to reuse it.
    // Only then can the removals below show that held content is dropped together with its row.
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"one"});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"one"});

    // The same id comes back with other content after each kind of removal.
    const QList<std::function<void()>> removals = {
        [&] { store->removeClip(clip.id); },
        [&] { store->deleteClip(clip.id); },
        [&] { store->removeSyncedClips({}); },
        [&] {
            // Pruning to one clip removes the watched one, as the new clip at time 50 is newer.
            // The new clip is then removed too, by taking the first id listed, so this way of
            // removal also leaves the table empty for the comparison that follows.
            store->save(makeClip(QStringLiteral("newer"), 50));
            store->prune(std::nullopt, 1);
            store->removeClip(store->recentClips(QString(), 1).value(0).id);
        },
    };
    int round = 0;
    for (const auto& remove : removals) {
        remove();
        ClipboardClip again =
            makeClip(QStringLiteral("content %1").arg(++round), 1, ClipboardSyncState::synced);
        // The id returns with a different text and number each round, so content left over from
        // any earlier round would be recognized.
        again.id = clip.id;
        store->save(again);
        EXPECT_EQ(store->clip(clip.id), again);
        EXPECT_EQ(store->recentClips(QString(), 10), QList{again});
    }

    // A row another writer changed is opened again.
    ClipboardClip longer = makeClip(QStringLiteral("a much longer content than before"), 1);
    // Sealed with the store's own key, so the box opens once it is read. The table holds a single
    // row at this point, which is why the update needs no condition.
    const QByteArray box = *LocalDataCipher(key).seal(longer.text, std::nullopt);
    SqliteFile file(path);
    file.rows("UPDATE clips SET encrypted_content = ?1", {box});
    EXPECT_EQ(store->clip(clip.id)->text, longer.text);
}

TEST_F(HistoryStoreTest, LegacyDatabaseGetsTheNewColumnsAndIsSealedWithoutPlainLeftovers) {
    // An unusual byte string that goes into every row with content, so a search through the raw
    // bytes of the file finds anything that was left unsealed.
    const QByteArray marker = "PLAIN-MARKER-7f3a";
    QList<QUuid> ids;
    {
        SqliteFile file(path);
        file.execute(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE clips (id TEXT PRIMARY KEY, created_at REAL NOT NULL, updated_at REAL NOT NULL, "
            "kind TEXT NOT NULL, text_content TEXT, binary_content BLOB, file_name TEXT, mime_type TEXT, "
            "source_bundle_id TEXT, source_app_name TEXT, source_device TEXT NOT NULL, "
            "fingerprint TEXT NOT NULL, is_pinned INTEGER NOT NULL DEFAULT 0, sync_state TEXT NOT NULL)");
        file.execute("BEGIN");
        // More rows than one batch, with a row that stays plain (no id) among them.
        for (int index = 0; index < 450; ++index) {
            // An id is noted for the row without one too, so that ids[n] belongs to row n
            // throughout.
            ids.append(QUuid::createUuid());
            // SQLite accepts NULL in a primary key that is not an integer one. Row 7 is a text
            // row, since 7 is no multiple of three, and its marker is the one that may remain in
            // the file.
            const QVariant id = index == 7 ? QVariant() : QVariant(uuidText(ids.last()));
            file.rows(
                "INSERT INTO clips (id, created_at, updated_at, kind, text_content, binary_content, "
                "file_name, source_device, fingerprint, sync_state) VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, "
                "'Desk', 'f', 'localOnly')",
                {id, double(index), index % 3 == 0 ? "image" : "text",
                 index % 3 == 0 ? QVariant() : QVariant(QString::fromLatin1(marker) + QString::number(index)),
                 index % 3 == 0 ? QVariant(marker + QByteArray(1000, 'b')) : QVariant(),
                 index % 3 == 0 ? QVariant("image.png") : QVariant()});
        }
        file.execute(
            "INSERT INTO clips (id, created_at, updated_at, kind, source_device, fingerprint, sync_state) "
            "VALUES ('EMPTY', 1000, 1000, 'text', 'Desk', 'f', 'pending')");
        // The store writes ids in upper case. This row imitates one stored in lower case: it gets
        // sealed and listed like the others, but a lookup by id does not find it.
        file.execute("UPDATE clips SET id = '" + uuidText(ids[1]).toLower() + "' WHERE id = '" +
                     uuidText(ids[1]) + "'");
        // Turns the placeholder into a valid UUID, so the row without any content can be looked up
        // after the upgrade. It must come back with neither text nor data, and without a box.
        file.execute("UPDATE clips SET id = 'EEEEEEEE-0000-0000-0000-000000000000' WHERE id = 'EMPTY'");
        file.execute("COMMIT");
    }

    auto store = openStore();
    SqliteFile file(path);
    EXPECT_EQ(normalized(columnsOf(file, "clips")), normalized(clipsColumns));
    // 450 rows from the loop and the one without content make 451; all are marked as sealed except
    // the row that has no id. The list further down counts 450 for the same reason.
    EXPECT_EQ(file.value("SELECT count(*) FROM clips WHERE encryption_version = 1").toLongLong(), 450);
    EXPECT_EQ(
        file.value("SELECT count(*) FROM clips WHERE text_content IS NOT NULL OR binary_content IS NOT NULL")
            .toLongLong(),
        1)
        << "only the row without an id stays plain";
    EXPECT_FALSE(file.value("SELECT encrypted_content FROM clips WHERE id = "
                            "'EEEEEEEE-0000-0000-0000-000000000000'")
                     .isValid());

    const std::optional<ClipboardClip> image = store->clip(ids[3]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->data, marker + QByteArray(1000, 'b'));
    EXPECT_EQ(image->text, std::nullopt);
    EXPECT_EQ(store->clip(ids[4])->text, QString::fromLatin1(marker) + "4");
    const std::optional<ClipboardClip> empty =
        store->clip(*parseUuidText(u"EEEEEEEE-0000-0000-0000-000000000000"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, std::nullopt);
    EXPECT_EQ(empty->data, std::nullopt);
    EXPECT_EQ(store->clip(ids[1]), std::nullopt) << "lookups compare the upper-case text";
    EXPECT_EQ(store->recentClips(QString(), 1000).size(), 450) << "a lower-case id still reads in lists";

    // Nothing plain is left in the file, its free pages or the log.
    const auto occurrences = [&marker](const QString& name) {
        // Searches the raw bytes instead of querying, because deleted text can survive in pages no
        // query reaches. A file that cannot be opened counts as zero, which covers a log that does
        // not exist.
        QFile contents(name);
        return contents.open(QIODevice::ReadOnly) ? contents.readAll().count(marker) : 0;
    };
    EXPECT_EQ(occurrences(path), 1) << "only in the row that has no id";
    EXPECT_EQ(occurrences(path + "-wal"), 0);

    // A second start finds nothing to seal.
    store.reset();
    openStore();
    EXPECT_EQ(file.value("SELECT count(*) FROM clips WHERE encryption_version = 1").toLongLong(), 450);
}

// A six-digit code is found from a plain SHA-256 in a million tries: the file holds only keyed
// fingerprints, while clips in memory keep their own, so duplicates are still found after a restart.
TEST_F(HistoryStoreTest, FingerprintsAreKeyedOnDiskAndStillFindDuplicatesAcrossARestart) {
    const ClipboardClip code = makeClip(QStringLiteral("482913"), 1);
    openStore()->save(code);

    SqliteFile file(path);
    const QString stored = file.value("SELECT fingerprint FROM clips").toString();
    EXPECT_NE(stored, code.fingerprint);
    EXPECT_EQ(stored, LocalDataCipher(key).keyedFingerprint(code.fingerprint));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(stored).hasMatch())
        << stored.toStdString();
    // The subkey is the at-rest key's, through its own label: another key keys otherwise.
    EXPECT_NE(stored, LocalDataCipher(QByteArray(32, 'x')).keyedFingerprint(code.fingerprint));
    EXPECT_EQ(file.value("PRAGMA user_version").toLongLong(), 1);

    auto restarted = openStore();
    EXPECT_EQ(restarted->clipWithFingerprint(code.fingerprint), code);
    EXPECT_EQ(restarted->clip(code.id)->fingerprint, code.fingerprint);
    // The lookup keys whatever it is given. A value that is already keyed gets keyed a second time
    // and matches no row, so callers must pass the clip's own fingerprint, never the stored one.
    EXPECT_EQ(restarted->clipWithFingerprint(stored), std::nullopt);
}

// Files written before fingerprints were keyed are keyed once at open, page by page: readable rows
// from their content, rows whose box does not open from what they hold. No plain hash stays behind.
TEST_F(HistoryStoreTest, PlainFingerprintsOfEarlierFilesAreKeyedOnceAtOpen) {
    QList<ClipboardClip> clips;
    {
        auto store = openStore();
        for (int index = 0; index < 450; ++index) {
            clips.append(makeClip(QStringLiteral("clip %1").arg(index), index));
            store->save(clips.last());
        }
    }
    const QByteArray foreignBox = *LocalDataCipher(QByteArray(32, 'o')).seal(QStringLiteral("other key"), {});
    const QString foreign = uuidText(QUuid::createUuid());
    const QString foreignPlain = QStringLiteral("fa11ed0ff1ce").repeated(5).left(64);
    {
        SqliteFile file(path);
        // As an earlier build left it: the plain fingerprints, and no mark.
        file.execute("BEGIN");
        // The saves above stored keyed values. Each row gets back the fingerprint its clip carries
        // in memory, which is the plain one.
        for (const ClipboardClip& clip : clips)
            file.rows("UPDATE clips SET fingerprint = ?1 WHERE id = ?2",
                      {clip.fingerprint, uuidText(clip.id)});
        file.execute("COMMIT");
        insertRaw(file, {foreign, 500.0, "text", QVariant(), "remote", foreignBox, 1});
        file.rows("UPDATE clips SET fingerprint = ?1 WHERE id = ?2", {foreignPlain, foreign});
        file.execute("PRAGMA user_version = 0");
    }

    auto store = openStore();
    SqliteFile file(path);
    const LocalDataCipher cipher(key);
    EXPECT_EQ(file.value("PRAGMA user_version").toLongLong(), 1);
    // The first and the last row and two neighbours in between, so that a row skipped or keyed
    // twice where one page ends and the next begins can show up.
    for (const int index : {0, 199, 200, 449}) {
        const ClipboardClip& clip = clips[index];
        EXPECT_EQ(file.value("SELECT fingerprint FROM clips WHERE id = ?1", {uuidText(clip.id)}).toString(),
                  cipher.keyedFingerprint(clip.fingerprint))
            << index;
        EXPECT_EQ(store->clipWithFingerprint(clip.fingerprint), clip) << index;
    }
    EXPECT_EQ(file.value("SELECT fingerprint FROM clips WHERE id = ?1", {foreign}).toString(),
              cipher.keyedFingerprint(foreignPlain));
    // Looks for the plain value in the raw bytes of the file and its log, because an updated row
    // may leave its old contents behind in space no query shows.
    const auto occurrences = [](const QString& name, const QByteArray& needle) {
        QFile contents(name);
        return contents.open(QIODevice::ReadOnly) ? contents.readAll().count(needle) : 0;
    };
    for (const QByteArray& plain :
         {clips[0].fingerprint.toLatin1(), clips[449].fingerprint.toLatin1(), foreignPlain.toLatin1()}) {
        EXPECT_EQ(occurrences(path, plain), 0);
        EXPECT_EQ(occurrences(path + "-wal", plain), 0);
    }

    // Marked: the next start keys nothing again.
    store.reset();
    // Keying again would start from the values now stored and produce different ones, so unchanged
    // fingerprints prove that this open left them alone. The row with the foreign box matters
    // most, as its fingerprint cannot be worked out again from its content.
    openStore();
    EXPECT_EQ(file.value("SELECT fingerprint FROM clips WHERE id = ?1", {foreign}).toString(),
              cipher.keyedFingerprint(foreignPlain));
    EXPECT_EQ(file.value("SELECT fingerprint FROM clips WHERE id = ?1", {uuidText(clips[3].id)}).toString(),
              cipher.keyedFingerprint(clips[3].fingerprint));
}

// A file that cannot be written and was never keyed still opens and shows what it holds; the first
// open that may write keys it.
TEST_F(HistoryStoreTest, AnUnkeyedHistoryThatCannotBeWrittenStillOpens) {
    const ClipboardClip kept = makeClip(QStringLiteral("kept"), 1);
    openStore()->save(kept);
    {
        SqliteFile file(path);
        // Puts the plain fingerprint back, and the next line clears the mark, so the file looks as
        // if it had never been keyed. It holds one row, so no condition is needed.
        file.rows("UPDATE clips SET fingerprint = ?1", {kept.fingerprint});
        file.execute("PRAGMA user_version = 0");
    }
    // Immutable even for root, who may write any read-only file.
    const auto immutable = [this](bool on) {
        // Reports whether chattr ran and succeeded. Setting the flag needs both privileges and a
        // file system that supports it, and the test is skipped where either is lacking.
        const TestSupport::ProcessResult made = TestSupport::runProcess(
            QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
        return made.finished && made.exitCode == 0;
    };
    if (!immutable(true))
        GTEST_SKIP() << "this file system cannot make the file immutable";
    // Declared outside the try block so that the store outlives it and can still be read
    // afterwards.
    std::unique_ptr<ClipboardHistoryStore> readOnly;
    try {
        readOnly = openStore();
    } catch (const ClipboardHistoryStoreError& failure) {
        // FAIL leaves the test at once, so the flag has to come off first; otherwise the file
        // would stay behind and could not be deleted.
        immutable(false);
        FAIL() << failure.what();
    }
    // Read now but compared only after the flag is off again and the store is closed, so nothing
    // between here and there can end the test with the file still immutable.
    const QList<ClipboardClip> listed = readOnly->recentClips(QString(), 10);
    readOnly.reset();
    immutable(false);
    EXPECT_EQ(listed, QList<ClipboardClip>{kept});

    auto store = openStore();
    SqliteFile file(path);
    EXPECT_EQ(file.value("PRAGMA user_version").toLongLong(), 1);
    EXPECT_EQ(file.value("SELECT fingerprint FROM clips").toString(),
              LocalDataCipher(key).keyedFingerprint(kept.fingerprint));
}

TEST_F(HistoryStoreTest, OpeningFailuresNameTheirCause) {
    struct Case {
        QString path;
        QByteArray contents;
        QString prefix;
    };
    QFile garbage(folder + "/garbage.sqlite3");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes without SQLite's header, so the file exists and can be opened, and the error has
    // to come from reading it as a database. The second case fails earlier: its folder does not
    // exist, and the store does not create it for a path it was given.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const QList<Case> cases = {
        {folder + "/garbage.sqlite3", {}, "Could not open clipboard history: file is not a database"},
        {folder + "/missing/Clipboard.sqlite3",
         {},
         "Could not open clipboard history: unable to open database file"},
    };
    for (const Case& entry : cases) {
        try {
            ClipboardHistoryStore store(entry.path, key);
            ADD_FAILURE() << "opened " << entry.path.toStdString();
        } catch (const ClipboardHistoryStoreError& error) {
            EXPECT_EQ(error.localizedDescription(), entry.prefix);
        }
    }
    // A key of the wrong length is reported by the cipher's own error type, not by
    // ClipboardHistoryStoreError. Code that catches only the store's errors does not see it.
    EXPECT_THROW(ClipboardHistoryStore(path, QByteArray(16, 'k')), LocalDataCipherError);
}

TEST_F(HistoryStoreTest, WaitsForAnotherConnectionInsteadOfFailing) {
    auto store = openStore();
    SqliteFile other(path);
    // BEGIN IMMEDIATE takes the write lock at once, and the open transaction holds it until the
    // COMMIT on the other thread some 300 milliseconds later. The save below meets that lock and
    // must wait for it.
    other.execute("BEGIN IMMEDIATE; INSERT INTO deleted_clips VALUES ('x', 1)");
    std::thread releaser([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.execute("COMMIT");
    });
    EXPECT_NO_THROW(store->save(makeClip(QStringLiteral("after the lock"), 1)));
    // Destroying a thread that was not joined ends the program. EXPECT_NO_THROW catches whatever
    // the save throws, so this line is reached in that case too.
    releaser.join();
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"after the lock"});
}

TEST_F(HistoryStoreTest, TheListReusesTheContentItHoldsAndNothingElse) {
    auto store = openStore();
    const ClipboardClip older = makeClip(QStringLiteral("older"), 1);
    const ClipboardClip newer = makeClip(QStringLiteral("newer"), 2);
    store->save(older);
    store->save(newer);
    // Makes the store open and hold both contents. The checks below build on that, so the test
    // stops here if the list is wrong.
    ASSERT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"newer", "older"}));

    // Boxes of the same length that no longer open: a reload that opened them would drop the rows.
    SqliteFile file(path);
    // Overwrites the box with zeros but keeps its length and leaves every other column alone.
    // OpenedContentNeverOutlivesItsRow shows the other side: there a box of a different length is
    // opened again.
    const auto spoil = [&file](const ClipboardClip& clip) {
        file.rows("UPDATE clips SET encrypted_content = zeroblob(length(encrypted_content)) WHERE id = ?1",
                  {uuidText(clip.id)});
    };
    spoil(older);
    spoil(newer);
    // Whole clips, fingerprints too: a reused entry stands for the box it was opened from.
    EXPECT_EQ(store->recentClips(QString(), 10), (QList<ClipboardClip>{newer, older}))
        << "listed clips are taken from the previous list, not opened again";

    // A clip just saved is listed from what was saved, not from the box just sealed.
    const ClipboardClip captured = makeClip(QStringLiteral("captured"), 3);
    store->save(captured);
    spoil(captured);
    EXPECT_EQ(store->recentClips(QString(), 10), (QList<ClipboardClip>{captured, newer, older}));
    EXPECT_EQ(store->recentClips(QString(), 10), (QList<ClipboardClip>{captured, newer, older}));

    // A shorter list lets go of the rest: "older" has to be opened again, and no longer opens.
    EXPECT_EQ(texts(store->recentClips(QString(), 2)), (QStringList{"captured", "newer"}));
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"captured", "newer"}));
}

TEST_F(HistoryStoreTest, ADeletedClipLeavesNoTraceInTheFileOrItsJournal) {
    const auto contains = [](const QString& name, const QByteArray& needle) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
    };
    const QList<std::pair<const char*, std::function<void(ClipboardHistoryStore&, const ClipboardClip&)>>>
        deletions = {
            {"remove",
             [](ClipboardHistoryStore& store, const ClipboardClip& clip) { store.removeClip(clip.id); }},
            {"delete",
             [](ClipboardHistoryStore& store, const ClipboardClip& clip) { store.deleteClip(clip.id); }},
            {"prune",
             [](ClipboardHistoryStore& store, const ClipboardClip&) { store.prune(std::nullopt, 1); }},
        };
    // The rounds share one file, and each leaves a clip called "stays" behind. When the prune
    // round runs, three of those and the doomed clip are unpinned; a limit of one removes the
    // doomed clip, which is the oldest, and two of the others.
    for (const auto& [name, remove] : deletions) {
        SCOPED_TRACE(name);
        auto store = openStore();
        const ClipboardClip doomed = makeClip(QString(4000, QLatin1Char('d')), 1);
        store->save(doomed);
        store->save(makeClip(QStringLiteral("stays"), 2));
        const QByteArray box =
            SqliteFile(path)
                .value("SELECT encrypted_content FROM clips WHERE id = ?1", {uuidText(doomed.id)})
                .toByteArray();
        ASSERT_GT(box.size(), 1000);
        // A large value is spread over several pages, so the whole box need not lie in one piece
        // in the file. A short stretch probably does, and the next line makes sure of it: if it
        // could not be found now, its absence after the deletion would prove nothing. The length
        // check above guarantees a full 64 bytes.
        const QByteArray needle = box.mid(200, 64);
        ASSERT_TRUE(contains(path, needle) || contains(path + "-wal", needle));

        remove(*store, doomed);
        EXPECT_FALSE(contains(path, needle));
        EXPECT_FALSE(contains(path + "-wal", needle));
        EXPECT_EQ(QFileInfo(path + "-wal").size(), 0) << "the journal is checkpointed and truncated";
        store.reset();
    }
}

TEST_F(HistoryStoreTest, ASaveTakesTheBoxSealedAheadOnlyForThatVeryContent) {
    auto store = openStore();
    ClipboardClip clip = makeClip(QStringLiteral("sealed on a worker"), 1);
    clip.kind = ClipboardClipKind::file;
    clip.data = QByteArray(5000, 'z');
    // sealAhead is called on another thread, as its use on a worker requires, and joined before
    // the save. The box is therefore ready by then, and the clip is not read by two threads at
    // once.
    std::thread worker([&] { store->sealAhead(clip); });
    worker.join();
    store->save(clip);
    EXPECT_EQ(store->clip(clip.id), clip);

    // Equal bytes held elsewhere, or other content under the same id, are sealed afresh.
    ClipboardClip other = makeClip(QStringLiteral("other"), 2);
    store->sealAhead(other);
    // Copies the id along with everything else, so just the text sets the two apart. If the
    // prepared box were matched by id alone, this save would store the text "other" under the
    // changed clip.
    ClipboardClip changed = other;
    changed.text = QStringLiteral("changed");
    store->save(changed);
    EXPECT_EQ(store->clip(other.id)->text, QStringLiteral("changed"));
}
