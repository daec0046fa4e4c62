#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "support/SqliteFile.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QByteArray key =
    QByteArray::fromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");

ClipboardClip makeClip(const QString& text, double createdAt,
                       ClipboardSyncState state = ClipboardSyncState::localOnly, bool pinned = false) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::fromSecondsSince1970(createdAt);
    clip.updatedAt = clip.createdAt;
    clip.kind = ClipboardClipKind::text;
    clip.text = text;
    clip.sourceDevice = QStringLiteral("Desk");
    clip.fingerprint = QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
    clip.isPinned = pinned;
    clip.syncState = state;
    return clip;
}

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

class HistoryStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardHistoryStore> openStore() {
        return std::make_unique<ClipboardHistoryStore>(path, key);
    }

    QString folder = TestSupport::makeTemporaryFolder();
    QString path = folder + "/Clipboard.sqlite3";
};

// Inserts a row the way another writer might, bypassing the store's checks.
void insertRaw(SqliteFile& file, const QVariantList& values) {
    file.rows(
        "INSERT INTO clips (id, created_at, updated_at, kind, text_content, binary_content, source_device, "
        "fingerprint, is_pinned, sync_state, encrypted_content, encryption_version) "
        "VALUES (?1, ?2, ?2, ?3, ?4, NULL, 'Desk', 'f', 0, ?5, ?6, ?7)",
        values);
}

} // namespace

TEST_F(HistoryStoreTest, NewDatabaseHasTheSharedLayoutAndReopeningChangesNothing) {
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
    EXPECT_EQ(file.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));

    const QList<QVariantList> schema = file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    openStore();
    EXPECT_EQ(file.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
}

TEST_F(HistoryStoreTest, FilesAreOwnerOnlyWhateverTheUmask) {
    const mode_t previous = ::umask(022);
    {
        // The default location, under this test process's own XDG_DATA_HOME.
        ClipboardHistoryStore store(std::nullopt, key);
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
    ClipboardClip empty = makeClip(QStringLiteral("empty"), 102);
    empty.kind = ClipboardClipKind::file;
    empty.text.reset();
    empty.data = QByteArray();
    ClipboardClip nothing = makeClip(QStringLiteral("nothing"), 103, ClipboardSyncState::remote);
    nothing.kind = ClipboardClipKind::link;
    nothing.text.reset();
    for (const ClipboardClip& clip : {text, image, empty, nothing})
        store->save(clip);

    for (const ClipboardClip& clip : {text, image, empty, nothing})
        EXPECT_EQ(store->clip(clip.id), clip) << ClipboardClipKinds::rawValue(clip.kind).toStdString();
    EXPECT_EQ(store->clip(image.fingerprint), image);

    SqliteFile file(path);
    const QList<QVariantList> rows = file.rows("SELECT id, text_content, binary_content, encryption_version, "
                                               "encrypted_content FROM clips ORDER BY created_at");
    ASSERT_EQ(rows.size(), 4);
    const QList<std::optional<QByteArray>> expectedJson = {
        QByteArray(R"({"text":"a secret text"})"),
        QByteArray(R"({"data":"iVBORwAB"})"),
        QByteArray(R"({"data":""})"),
        std::nullopt,
    };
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
        EXPECT_EQ(box.size(), expectedJson[index]->size() + 28);
        EXPECT_EQ(Crypto::aesGcmOpenCombined(key, box), expectedJson[index]);
    }
}

TEST_F(HistoryStoreTest, SavingAStoredIdChangesOnlyPinStateAndUpdateTime) {
    auto store = openStore();
    const ClipboardClip original = makeClip(QStringLiteral("first"), 10);
    store->save(original);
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
    const QByteArray foreignBox = *LocalDataCipher(QByteArray(32, 'o')).seal(QStringLiteral("other key"), {});
    const QString badKind = uuidText(QUuid::createUuid());
    const QString badState = uuidText(QUuid::createUuid());
    const QString badBox = uuidText(QUuid::createUuid());
    {
        SqliteFile file(path);
        insertRaw(file, {badKind, 2.0, "sticker", "plain", "synced", QVariant(), 0});
        insertRaw(file, {badState, 3.0, "text", "plain", "archived", QVariant(), 0});
        insertRaw(file, {badBox, 4.0, "text", QVariant(), "remote", foreignBox, 1});
        insertRaw(file, {"not-a-uuid", 5.0, "text", "plain", "pending", QVariant(), 0});
        file.rows("UPDATE clips SET fingerprint = 'shared' WHERE id <> ?1", {uuidText(good.id)});
    }
    EXPECT_EQ(store->recentClips(QString(), 10), QList{good});
    EXPECT_EQ(store->recentClips(QStringLiteral("plain"), 10), QList<ClipboardClip>{});
    EXPECT_EQ(store->pendingClips(), QList<ClipboardClip>{});
    for (const QString& id : {badKind, badState, badBox})
        EXPECT_EQ(store->clip(*parseUuidText(id)), std::nullopt) << id.toStdString();
    // The newest row of a fingerprint decides, even when an older one is readable.
    EXPECT_EQ(store->clip(QStringLiteral("shared")), std::nullopt);

    store->removeClip(*parseUuidText(badKind));
    store->removeSyncedClips({});
    SqliteFile file(path);
    EXPECT_EQ(normalized(file.rows("SELECT id FROM clips ORDER BY created_at")),
              normalized({{badState}, {"not-a-uuid"}}));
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

    const QStringList all = {"new pinned", "old pinned", "newest", "middle", "older xAbCy"};
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), all);
    EXPECT_EQ(texts(store->recentClips(QStringLiteral(" \t\n "), 10)), all);
    EXPECT_EQ(texts(store->recentClips(QString(), 2)), all.mid(0, 2));
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("  abc "), 10)),
              (QStringList{"middle", "older xAbCy"}));
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("abc"), 1)), QStringList{"middle"});
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("desk"), 10)), all) << "the device name is searched";
    EXPECT_TRUE(store->recentClips(QString(), 0).isEmpty());
    EXPECT_TRUE(store->recentClips(QString(), -1).isEmpty()) << "a negative limit is no limit to SQLite";
}

TEST_F(HistoryStoreTest, SearchScansAtMostFiveThousandRowsForTheListLimit) {
    auto store = openStore();
    {
        SqliteFile file(path);
        file.execute("BEGIN");
        insertRaw(file, {uuidText(QUuid::createUuid()), 0.0, "text", "needle", "localOnly", QVariant(), 0});
        for (int index = 1; index <= 5000; ++index)
            insertRaw(file, {uuidText(QUuid::createUuid()), double(index), "text", "hay", "localOnly",
                             QVariant(), 0});
        file.execute("COMMIT");
    }
    EXPECT_TRUE(store->recentClips(QStringLiteral("needle"), 500).isEmpty());
    EXPECT_EQ(texts(store->recentClips(QStringLiteral("needle"), 501)), QStringList{"needle"});
    EXPECT_EQ(store->recentClips(QStringLiteral("hay"), std::numeric_limits<int>::max()).size(), 5000);
}

TEST_F(HistoryStoreTest, FingerprintLookupTakesTheNewest) {
    auto store = openStore();
    ClipboardClip older = makeClip(QStringLiteral("same"), 1);
    ClipboardClip newer = makeClip(QStringLiteral("same"), 2);
    store->save(newer);
    store->save(older);
    EXPECT_EQ(store->clip(newer.fingerprint), newer);
    EXPECT_EQ(store->clip(QStringLiteral("0000")), std::nullopt);
}

TEST_F(HistoryStoreTest, TombstonedDeletionIsAtomic) {
    auto store = openStore();
    const ClipboardClip clip = makeClip(QStringLiteral("doomed"), 1);
    store->save(clip);
    const QUuid unknown = QUuid::createUuid();

    store->deleteClip(unknown);
    EXPECT_TRUE(store->hasTombstone(unknown)) << "a tombstone even without a row";
    store->deleteClip(clip.id);
    EXPECT_EQ(store->clip(clip.id), std::nullopt);
    EXPECT_EQ(store->pendingDeletionIDs(), (QList{unknown, clip.id}));

    SqliteFile file(path);
    const double first =
        file.value("SELECT deleted_at FROM deleted_clips WHERE id = ?1", {uuidText(clip.id)}).toDouble();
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
    const QUuid earliest = QUuid::createUuid();
    file.rows("INSERT INTO deleted_clips VALUES (?1, 1)", {uuidText(earliest)});
    EXPECT_EQ(store->pendingDeletionIDs(), (QList{earliest, clip.id}));

    // When the deletion fails, the tombstone goes with it.
    const ClipboardClip kept = makeClip(QStringLiteral("kept"), 2);
    store->save(kept);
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
    const ClipboardClip old = makeClip(QStringLiteral("dup"), 1, ClipboardSyncState::synced, true);
    store->save(old);
    ClipboardClip capture = makeClip(QStringLiteral("dup"), 2, ClipboardSyncState::pending, true);

    SqliteFile file(path);
    file.execute("CREATE TRIGGER refuse BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_THROW(store->replaceClip(old.id, capture), ClipboardHistoryStoreError);
    EXPECT_EQ(store->recentClips(QString(), 10), QList{old});

    EXPECT_FALSE(store->hasTombstone(old.id)) << "the tombstone goes with the failed save";

    file.execute("DROP TRIGGER refuse");
    store->replaceClip(old.id, capture);
    EXPECT_EQ(store->recentClips(QString(), 10), QList{capture});

    // Replacing a clip by new content under its own id stores the new content.
    ClipboardClip sameId = makeClip(QStringLiteral("new content"), 3);
    sameId.id = capture.id;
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
        store->replaceClip(old.id, capture);
        const bool roomHasIt = state == ClipboardSyncState::synced || state == ClipboardSyncState::remote;
        EXPECT_EQ(store->hasTombstone(old.id), roomHasIt)
            << ClipboardSyncStates::rawValue(state).toStdString();
        EXPECT_EQ(store->clip(old.id), std::nullopt);
        store->removeClip(capture.id);
    }
    EXPECT_EQ(store->pendingDeletionIDs().size(), 2);
}

TEST_F(HistoryStoreTest, BulkStateChangesUnderADecimalCommaLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto store = openStore();
    struct Case {
        std::function<void(ClipboardHistoryStore&)> operation;
        // States of the pending, synced, remote and localOnly rows afterwards, and which were touched.
        QStringList expected;
        QList<bool> touched;
    };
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
        const double before = Timestamp::now().secondsSince1970;
        entry.operation(*store);
        for (int index = 0; index < states.size(); ++index) {
            const QVariantList row =
                file.rows("SELECT sync_state, updated_at FROM clips WHERE id = ?1", {uuidText(ids[index])})
                    .value(0);
            ASSERT_EQ(row.size(), 2);
            EXPECT_EQ(row[0].toString(), entry.expected[index]);
            if (entry.touched[index])
                EXPECT_GE(row[1].toDouble(), before) << "a real number of seconds, not a truncated one";
            else
                EXPECT_EQ(row[1].toDouble(), index + 0.5);
        }
    }

    store->updateSyncState(QUuid::createUuid(), ClipboardSyncState::synced); // a missing row is no error
    QLocale::setDefault(QLocale::c());
}

TEST_F(HistoryStoreTest, PendingClipsComeOldestFirst) {
    auto store = openStore();
    const ClipboardClip later = makeClip(QStringLiteral("later"), 5, ClipboardSyncState::pending);
    const ClipboardClip earlier = makeClip(QStringLiteral("earlier"), 1, ClipboardSyncState::pending);
    store->save(later);
    store->save(earlier);
    store->save(makeClip(QStringLiteral("local"), 3));
    EXPECT_EQ(texts(store->pendingClips()), (QStringList{"earlier", "later"}));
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
    store->removeSyncedClips({kept.id});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"local", "pending", "kept"}));
    store->removeSyncedClips({});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), (QStringList{"local", "pending"}));
    EXPECT_FALSE(store->hasTombstone(synced.id));
}

TEST_F(HistoryStoreTest, PruningKeepsPinnedClipsAndTheNewestUnpinned) {
    struct Case {
        std::optional<double> cutOff;
        int count;
        QStringList kept;
    };
    const QList<Case> cases = {
        {std::nullopt, 3, {"pin-old", "pin-new", "u5", "u4", "u3"}},
        {std::nullopt, 0, {"pin-old", "pin-new", "u5"}},
        {std::nullopt, -4, {"pin-old", "pin-new", "u5"}},
        {std::nullopt, 100, {"pin-old", "pin-new", "u5", "u4", "u3", "u2", "u1"}},
        {3.5, 100, {"pin-old", "pin-new", "u5", "u4"}},
        {3.5, 1, {"pin-old", "pin-new", "u5"}},
    };
    for (const Case& entry : cases) {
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
        kept.swapItemsAt(0, 1);
        EXPECT_EQ(kept, entry.kept) << "count " << entry.count;
    }
}

TEST_F(HistoryStoreTest, OpenedContentNeverOutlivesItsRow) {
    auto store = openStore();
    ClipboardClip clip = makeClip(QStringLiteral("one"), 1, ClipboardSyncState::synced);
    store->save(clip);
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"one"});
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"one"});

    // The same id comes back with other content after each kind of removal.
    const QList<std::function<void()>> removals = {
        [&] { store->removeClip(clip.id); },
        [&] { store->deleteClip(clip.id); },
        [&] { store->removeSyncedClips({}); },
        [&] {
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
        again.id = clip.id;
        store->save(again);
        EXPECT_EQ(store->clip(clip.id), again);
        EXPECT_EQ(store->recentClips(QString(), 10), QList{again});
    }

    // A row another writer changed is opened again.
    ClipboardClip longer = makeClip(QStringLiteral("a much longer content than before"), 1);
    const QByteArray box = *LocalDataCipher(key).seal(longer.text, std::nullopt);
    SqliteFile file(path);
    file.rows("UPDATE clips SET encrypted_content = ?1", {box});
    EXPECT_EQ(store->clip(clip.id)->text, longer.text);
}

TEST_F(HistoryStoreTest, LegacyDatabaseGetsTheNewColumnsAndIsSealedWithoutPlainLeftovers) {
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
            ids.append(QUuid::createUuid());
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
        file.execute("UPDATE clips SET id = '" + uuidText(ids[1]).toLower() + "' WHERE id = '" +
                     uuidText(ids[1]) + "'");
        file.execute("UPDATE clips SET id = 'EEEEEEEE-0000-0000-0000-000000000000' WHERE id = 'EMPTY'");
        file.execute("COMMIT");
    }

    auto store = openStore();
    SqliteFile file(path);
    EXPECT_EQ(normalized(columnsOf(file, "clips")), normalized(clipsColumns));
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

TEST_F(HistoryStoreTest, OpeningFailuresNameTheirCause) {
    struct Case {
        QString path;
        QByteArray contents;
        QString prefix;
    };
    QFile garbage(folder + "/garbage.sqlite3");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const QList<Case> cases = {
        {folder + "/garbage.sqlite3", {}, "Could not update clipboard history: file is not a database"},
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
    EXPECT_THROW(ClipboardHistoryStore(path, QByteArray(16, 'k')), LocalDataCipherError);
}

TEST_F(HistoryStoreTest, WaitsForAnotherConnectionInsteadOfFailing) {
    auto store = openStore();
    SqliteFile other(path);
    other.execute("BEGIN IMMEDIATE; INSERT INTO deleted_clips VALUES ('x', 1)");
    std::thread releaser([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.execute("COMMIT");
    });
    EXPECT_NO_THROW(store->save(makeClip(QStringLiteral("after the lock"), 1)));
    releaser.join();
    EXPECT_EQ(texts(store->recentClips(QString(), 10)), QStringList{"after the lock"});
}
