#include "history/ClipboardHistoryStore.h"

#include "history/ClipboardHistoryStoreStatement.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

const QString unknownSQLiteError = QStringLiteral("unknown SQLite error");

// The key is chosen by the newest sealed rows; large boxes are tried only when no small one exists,
// so start-up never authenticates hundreds of megabytes.
constexpr int keyProbeRows = 16;
constexpr qint64 keyProbeSmallBox = qint64(4) * 1024 * 1024;

// Another connection (the sqlite3 tool, a backup) may hold the lock for a moment.
constexpr int busyTimeoutMilliseconds = 5000;

// The plain-row migration seals this many rows, or this many bytes of content, per transaction.
constexpr qint64 migrationBatchRows = 200;
constexpr qsizetype migrationBatchBytes = qsizetype(16) * 1024 * 1024;

// PRAGMA user_version once every fingerprint in the file is keyed.
constexpr qint64 keyedFingerprintsVersion = 1;

constexpr char createClipsTable[] = "CREATE TABLE IF NOT EXISTS clips ("
                                    "id TEXT PRIMARY KEY, "
                                    "created_at REAL NOT NULL, "
                                    "updated_at REAL NOT NULL, "
                                    "kind TEXT NOT NULL, "
                                    "text_content TEXT, "
                                    "binary_content BLOB, "
                                    "file_name TEXT, "
                                    "mime_type TEXT, "
                                    "source_bundle_id TEXT, "
                                    "source_app_name TEXT, "
                                    "source_device TEXT NOT NULL, "
                                    "fingerprint TEXT NOT NULL, "
                                    "is_pinned INTEGER NOT NULL DEFAULT 0, "
                                    "sync_state TEXT NOT NULL, "
                                    "encrypted_content BLOB, "
                                    "encryption_version INTEGER NOT NULL DEFAULT 0)";

constexpr char createIndexesAndTombstones[] =
    "CREATE INDEX IF NOT EXISTS clips_created_idx ON clips(created_at DESC);"
    "CREATE INDEX IF NOT EXISTS clips_fingerprint_idx ON clips(fingerprint);"
    "CREATE TABLE IF NOT EXISTS deleted_clips (id TEXT PRIMARY KEY, deleted_at REAL NOT NULL);";

// SQLite creates the database with the umask and gives its "-wal" and "-shm" files the database's
// mode, so the database is made owner-only before SQLite first touches it.
void makeDatabaseFilesPrivate(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::fchmod(descriptor, 0600);
        ::close(descriptor);
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray companion = name + suffix;
        ::chmod(companion.constData(), 0600);
    }
}

} // namespace

ClipboardHistoryStoreError::ClipboardHistoryStoreError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(localizedDescription().toStdString()) {}

QString ClipboardHistoryStoreError::localizedDescription() const {
    switch (m_kind) {
    case Kind::openDatabase:
        return QCoreApplication::translate("ClipboardHistoryStoreError",
                                           "Could not open clipboard history: %1")
            .arg(m_message);
    case Kind::execute:
        return QCoreApplication::translate("ClipboardHistoryStoreError",
                                           "Could not update clipboard history: %1")
            .arg(m_message);
    }
    return m_message;
}

ClipboardHistoryStore::ClipboardHistoryStore(const std::optional<QString>& databasePath,
                                             const std::optional<QByteArray>& keyData) {
    if (keyData)
        m_cipher.emplace(*keyData);
    // The keyring is asked before the file is touched: when it cannot be, nothing changes on disk.
    const std::optional<QList<QByteArray>> keyringKeys =
        keyData ? std::nullopt : std::make_optional(LocalDataCipher::storedKeys());
    const QString path = databasePath ? *databasePath : defaultDatabasePath();
    openDatabase(path);
    try {
        if (keyringKeys) {
            m_cipher.emplace(chooseKeyringKey(path, *keyringKeys));
        }
        createSchema();
    } catch (const ClipboardHistoryStoreError& failure) {
        closeDatabase();
        // Whatever fails while the history is being opened is a failure to open it.
        throw ClipboardHistoryStoreError(ClipboardHistoryStoreError::Kind::openDatabase, failure.message());
    } catch (...) {
        closeDatabase();
        throw;
    }
}

ClipboardHistoryStore::~ClipboardHistoryStore() {
    closeDatabase();
}

void ClipboardHistoryStore::closeDatabase() {
    m_contentQuery.reset();
    sqlite3_close_v2(m_database);
    m_database = nullptr;
}

QList<QByteArray> ClipboardHistoryStore::newestSealedBoxes() {
    const QStringList columns = columnNames("clips");
    if (!columns.contains(QLatin1String("encrypted_content")) ||
        !columns.contains(QLatin1String("encryption_version")))
        return {};
    // Row ids first, from the newest rows by the creation index: a sort that carried the boxes would
    // read every box in the file.
    QList<qint64> rowids;
    {
        Statement select(*this,
                         "SELECT rowid FROM (SELECT rowid, created_at, length(encrypted_content) AS size "
                         "FROM clips WHERE encryption_version = 1 AND encrypted_content IS NOT NULL "
                         "ORDER BY created_at DESC LIMIT ?3) "
                         "ORDER BY size > ?1, created_at DESC LIMIT ?2");
        select.bind(1, keyProbeSmallBox);
        select.bind(2, qint64(keyProbeRows));
        select.bind(3, qint64(keyProbeRows) * 4);
        while (select.nextRow())
            rowids.append(select.integer(0));
    }
    QList<QByteArray> boxes;
    for (const qint64 rowid : std::as_const(rowids)) {
        Statement box(*this, "SELECT encrypted_content FROM clips WHERE rowid = ?1");
        box.bind(1, rowid);
        if (box.nextRow()) {
            if (std::optional<QByteArray> bytes = box.blob(0))
                boxes.append(std::move(*bytes));
        }
    }
    return boxes;
}

QByteArray ClipboardHistoryStore::chooseKeyringKey(const QString& path, const QList<QByteArray>& keys) {
    const QList<QByteArray> boxes = newestSealedBoxes();
    if (boxes.isEmpty())
        return keys.isEmpty() ? LocalDataCipher::createStoredKey() : keys.first();
    for (const QByteArray& box : boxes) {
        for (const QByteArray& key : keys) {
            if (LocalDataCipher(key).canOpen(box))
                return key;
        }
    }
    // Sealing new clips beside rows no key opens would bury them for good: the old history is kept
    // whole beside the new one. A 32-byte item that exists is never replaced.
    QByteArray key = keys.isEmpty() ? LocalDataCipher::createStoredKey() : keys.first();
    setAside(path);
    return key;
}

void ClipboardHistoryStore::setAside(const QString& path) {
    closeDatabase();
    const QFileInfo info(path);
    const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName() +
                         QStringLiteral(".unreadable-") + QDate::currentDate().toString(Qt::ISODate);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const auto taken = [](const QString& candidate) {
        for (const char* companion : {"", "-wal", "-shm"}) {
            if (QFileInfo::exists(candidate + QLatin1String(companion)))
                return true;
        }
        return false;
    };
    QString target;
    for (int attempt = 1;; ++attempt) {
        target = stem + (attempt > 1 ? QLatin1Char('-') + QString::number(attempt) : QString()) + suffix;
        if (taken(target))
            continue;
        if (Paths::renameWithoutReplacing(path, target))
            break;
        if (errno != EEXIST)
            throw ClipboardHistoryStoreError(
                ClipboardHistoryStoreError::Kind::openDatabase,
                QCoreApplication::translate("ClipboardHistoryStore",
                                            "The unreadable history could not be moved aside: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The journal files belong to the database they sit beside; a missing one is no failure.
    for (const char* companion : {"-wal", "-shm"})
        Paths::renameWithoutReplacing(path + QLatin1String(companion), target + QLatin1String(companion));
    Paths::syncFolder(info.path());
    m_setAsidePath = target;
    openDatabase(path);
}

void ClipboardHistoryStore::checkWritable() {
    std::lock_guard lock(m_queue);
    if (sqlite3_db_readonly(m_database, "main") == 1)
        throw ClipboardHistoryStoreError(
            ClipboardHistoryStoreError::Kind::execute,
            QCoreApplication::translate("ClipboardHistoryStore", "the history file is read-only"));
    // A write that changes nothing still needs room in the journal: a full disk fails it here.
    begin();
    try {
        execute("CREATE TABLE IF NOT EXISTS pellaro_write_check (x); DROP TABLE pellaro_write_check");
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

QString ClipboardHistoryStore::defaultDatabasePath() {
    const QString folder = Paths::applicationSupport();
    if (!Paths::ensurePrivateFolder(folder))
        throw ClipboardHistoryStoreError(
            ClipboardHistoryStoreError::Kind::openDatabase,
            QCoreApplication::translate("ClipboardHistoryStore", "The folder %1 could not be created.")
                .arg(folder));
    return folder + QLatin1Char('/') + QLatin1String(databaseFileName);
}

void ClipboardHistoryStore::openDatabase(const QString& path) {
    makeDatabaseFilesPrivate(path);
    sqlite3* handle = nullptr;
    const int status =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (status != SQLITE_OK || handle == nullptr) {
        QString message = unknownSQLiteError;
        if (handle != nullptr) {
            if (const char* text = sqlite3_errmsg(handle))
                message = QString::fromUtf8(text);
            sqlite3_close_v2(handle);
        }
        throw ClipboardHistoryStoreError(ClipboardHistoryStoreError::Kind::openDatabase, message);
    }
    m_database = handle;
    sqlite3_busy_timeout(m_database, busyTimeoutMilliseconds);
}

void ClipboardHistoryStore::createSchema() {
    // Deleted clips are overwritten in the file, not left in free pages (SQLite builds differ in
    // their default).
    execute("PRAGMA secure_delete = ON");
    execute("PRAGMA journal_mode=WAL");
    execute(createClipsTable);
    addColumnIfNeeded("encrypted_content", "BLOB");
    addColumnIfNeeded("encryption_version", "INTEGER NOT NULL DEFAULT 0");
    migrateUnencryptedRows();
    keyFingerprints();
    execute(createIndexesAndTombstones);
    // Our own index, beside the shared layout (an older reader never looks at it): the list's order
    // and pruning read it instead of sorting the table. A history that can only be read still opens
    // without it.
    if (sqlite3_exec(
            m_database,
            "CREATE INDEX IF NOT EXISTS clips_pinned_created ON clips(is_pinned DESC, created_at DESC)",
            nullptr, nullptr, nullptr) != SQLITE_OK &&
        sqlite3_db_readonly(m_database, "main") != 1)
        throw error(ClipboardHistoryStoreError::Kind::execute);
    watchRowChanges();
}

void ClipboardHistoryStore::watchRowChanges() {
    // Temporary: on this connection only, so nothing of it reaches the file or another reader. The
    // upsert that saves a clip fires the update trigger, never a delete and insert. The generation
    // rises with every change a listed row could have had in place, that is every update. A removed
    // row leaves the last listing as its clip is forgotten, so a new row that takes its rowid again
    // is read as new.
    execute("PRAGMA temp_store = MEMORY");
    execute("CREATE TEMP TABLE IF NOT EXISTS row_changes (unpinned INTEGER NOT NULL, generation INTEGER NOT "
            "NULL);"
            "INSERT INTO row_changes SELECT 0, 0 WHERE NOT EXISTS (SELECT 1 FROM row_changes);"
            "CREATE TEMP TRIGGER IF NOT EXISTS row_changes_insert AFTER INSERT ON main.clips "
            "WHEN NEW.is_pinned = 0 BEGIN UPDATE row_changes SET unpinned = unpinned + 1; END;"
            "CREATE TEMP TRIGGER IF NOT EXISTS row_changes_delete AFTER DELETE ON main.clips "
            "WHEN OLD.is_pinned = 0 BEGIN UPDATE row_changes SET unpinned = unpinned - 1; END;"
            "CREATE TEMP TRIGGER IF NOT EXISTS row_changes_update AFTER UPDATE ON main.clips BEGIN "
            "UPDATE row_changes SET generation = generation + 1, "
            "unpinned = unpinned + (NEW.is_pinned = 0) - (OLD.is_pinned = 0); END;");
    m_countedDataVersion = -1;
    m_listing.reset();
}

ClipboardHistoryStore::RowChanges ClipboardHistoryStore::rowChanges() {
    RowChanges changes;
    {
        Statement statement(*this, "PRAGMA data_version");
        if (statement.nextRow())
            changes.dataVersion = statement.integer(0);
    }
    Statement statement(*this, "SELECT generation FROM temp.row_changes");
    if (statement.nextRow())
        changes.generation = statement.integer(0);
    return changes;
}

qint64 ClipboardHistoryStore::unpinnedRowCount() {
    const qint64 version = rowChanges().dataVersion;
    // Counted again after another connection's commit (which the triggers never see) and at first.
    if (version < 0 || version != m_countedDataVersion) {
        execute(
            "UPDATE temp.row_changes SET unpinned = (SELECT count(*) FROM main.clips WHERE is_pinned = 0)");
        m_countedDataVersion = version;
    }
    Statement statement(*this, "SELECT unpinned FROM temp.row_changes");
    return statement.nextRow() ? statement.integer(0) : 0;
}

ClipboardHistoryStoreError ClipboardHistoryStore::error(ClipboardHistoryStoreError::Kind kind) const {
    const char* text = m_database != nullptr ? sqlite3_errmsg(m_database) : nullptr;
    return ClipboardHistoryStoreError(kind, text != nullptr ? QString::fromUtf8(text) : unknownSQLiteError);
}

void ClipboardHistoryStore::execute(const char* sql) {
    if (sqlite3_exec(m_database, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw error(ClipboardHistoryStoreError::Kind::execute);
}

QStringList ClipboardHistoryStore::columnNames(const char* table) {
    QStringList names;
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    Statement statement(*this, sql.constData());
    while (statement.nextRow())
        names.append(statement.text(1).value_or(QString()));
    return names;
}

void ClipboardHistoryStore::addColumnIfNeeded(const char* column, const char* definition) {
    if (columnNames("clips").contains(QLatin1String(column), Qt::CaseSensitive))
        return;
    const QByteArray sql = QByteArray("ALTER TABLE clips ADD COLUMN ") + column + ' ' + definition;
    execute(sql.constData());
}

void ClipboardHistoryStore::begin() {
    execute("BEGIN IMMEDIATE");
}

void ClipboardHistoryStore::commit() {
    execute("COMMIT");
}

void ClipboardHistoryStore::rollback() {
    // The first error is the one worth reporting; a failed rollback leaves SQLite to undo the rest.
    sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr);
}

void ClipboardHistoryStore::checkpoint() {
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

void ClipboardHistoryStore::checkpointQuietly() {
    sqlite3_exec(m_database, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

void ClipboardHistoryStore::migrateInPages(const char* select,
                                           const std::function<qsizetype(Statement&)>& readRow,
                                           const std::function<bool(qint64 rowid)>& writeRow,
                                           const std::function<void()>& lastPage) {
    // Paged by rowid so that rows a migration passes over are not read again; each page is bounded
    // in rows and bytes, and read and written in its own transaction, so a run cut short keeps the
    // pages it finished.
    std::optional<qint64> after;
    bool changedAny = false;
    for (;;) {
        begin();
        try {
            QList<qint64> page;
            {
                Statement rows(*this, select);
                if (after)
                    rows.bind(1, *after);
                else
                    rows.bindNull(1);
                rows.bind(2, migrationBatchRows);
                qsizetype bytes = 0;
                while (bytes < migrationBatchBytes && rows.nextRow()) {
                    page.append(rows.integer(0));
                    bytes += readRow(rows);
                }
            }
            for (const qint64 rowid : page) {
                after = rowid;
                changedAny = writeRow(rowid) || changedAny;
            }
            if (page.isEmpty() && lastPage)
                lastPage();
            commit();
            if (page.isEmpty())
                break;
        } catch (...) {
            rollback();
            throw;
        }
    }

    if (changedAny) {
        // What was there before lives on in the WAL and in free pages until both are rewritten.
        checkpoint();
        // Renumbers rows: no listing taken before it still names them.
        execute("VACUUM");
        m_listing.reset();
        checkpoint();
    }
}

void ClipboardHistoryStore::migrateUnencryptedRows() {
    struct PlainRow {
        std::optional<QString> id;
        std::optional<QString> text;
        std::optional<QByteArray> data;
    };
    // Nothing to seal is the common case: it takes no write lock, so a history that can only be
    // read still opens (and the owner is told it cannot be written).
    {
        Statement any(*this, "SELECT 1 FROM clips WHERE encryption_version = 0 LIMIT 1");
        if (!any.nextRow())
            return;
    }
    QHash<qint64, PlainRow> rows;
    migrateInPages(
        "SELECT rowid, id, text_content, binary_content FROM clips "
        "WHERE encryption_version = 0 AND (?1 IS NULL OR rowid > ?1) ORDER BY rowid LIMIT ?2",
        [&rows](Statement& select) {
            PlainRow row{select.text(1), select.text(2), select.blob(3)};
            const qsizetype bytes = (row.text ? row.text->size() * 2 : 0) + (row.data ? row.data->size() : 0);
            rows.insert(select.integer(0), std::move(row));
            return bytes;
        },
        [this, &rows](qint64 rowid) {
            const PlainRow row = rows.take(rowid);
            // A row without an id stays plain: nothing could ever read it.
            if (!row.id)
                return false;
            const std::optional<QByteArray> box = m_cipher->seal(row.text, row.data);
            Statement update(*this, "UPDATE clips SET text_content = NULL, binary_content = NULL, "
                                    "encrypted_content = ?1, encryption_version = 1 WHERE rowid = ?2");
            update.bindBlob(1, box);
            update.bind(2, rowid);
            update.run();
            return true;
        },
        {});
}

void ClipboardHistoryStore::keyFingerprints() {
    {
        Statement version(*this, "PRAGMA user_version");
        if (version.nextRow() && version.integer(0) >= keyedFingerprintsVersion)
            return;
    }
    // A history that can only be read still opens to show what it holds (the owner is told it cannot
    // be written); its fingerprints are keyed at the first open that may write.
    if (sqlite3_db_readonly(m_database, "main") == 1)
        return;
    struct Row {
        std::optional<QString> kind;
        std::optional<QString> fileName;
        std::optional<QString> fingerprint;
        qint64 version = 0;
        std::optional<QByteArray> box;
        std::optional<QString> text;
        std::optional<QByteArray> data;
    };
    // Rows written before fingerprints were keyed hold the plain hash of their content, which gives a
    // short text away to anyone who tries candidates. Each is keyed again from its content, so a run
    // cut short and repeated comes to the same values; a row whose box does not open gets the keyed
    // form of what it holds.
    QHash<qint64, Row> rows;
    migrateInPages(
        "SELECT rowid, kind, file_name, fingerprint, encryption_version, encrypted_content, text_content, "
        "binary_content FROM clips WHERE (?1 IS NULL OR rowid > ?1) ORDER BY rowid LIMIT ?2",
        [&rows](Statement& select) {
            Row row{select.text(1), select.text(2), select.text(3), select.integer(4),
                    select.blob(5), select.text(6), select.blob(7)};
            const qsizetype bytes = (row.box ? row.box->size() : 0) + (row.text ? row.text->size() * 2 : 0) +
                                    (row.data ? row.data->size() : 0);
            rows.insert(select.integer(0), std::move(row));
            return bytes;
        },
        [this, &rows](qint64 rowid) {
            Row row = rows.take(rowid);
            // Without a fingerprint the row is unreadable, and there is nothing to key.
            if (!row.fingerprint)
                return false;
            std::optional<QString> fingerprint;
            if (const std::optional<ClipboardClipKind> kind =
                    row.kind ? ClipboardClipKinds::fromRawValue(*row.kind) : std::nullopt) {
                try {
                    if (row.version == 1)
                        std::tie(row.text, row.data) = m_cipher->open(row.box);
                    fingerprint = ClipboardClip::fingerprintFor(*kind, row.text, row.data, row.fileName);
                } catch (const SealedBoxError&) {
                }
            }
            Statement update(*this, "UPDATE clips SET fingerprint = ?1 WHERE rowid = ?2");
            update.bind(1, m_cipher->keyedFingerprint(fingerprint.value_or(*row.fingerprint)));
            update.bind(2, rowid);
            update.run();
            return true;
        },
        [this] {
            const QByteArray mark =
                QByteArray("PRAGMA user_version = ") + QByteArray::number(keyedFingerprintsVersion);
            execute(mark.constData());
        });
}

void ClipboardHistoryStore::forget(const QString& idText) {
    m_openedContent.remove(idText);
    m_savedContent.removeIf([&idText](const auto& entry) { return entry.first == idText; });
    if (m_listing)
        m_listing->rows.removeIf([&idText](const ListedRow& row) { return row.idText == idText; });
}
