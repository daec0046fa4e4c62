/*
 * Exercises the one-time move of a history database and preferences out of a legacy container into
 * the current locations, using real SQLite files and JSON on disk. A typical test creates a
 * temporary home, lays out legacy and current files with the helpers, pins their modification
 * times, calls runMigration and then inspects files, stored defaults and captured log lines. Order
 * matters: times are set after the last write to a file, and byte comparisons come before
 * readRows, because opening a database with SQLite can change its files. runMigration also
 * compares the container before and after, so the tests that go through it check that the source
 * stays untouched.
 */
#include "history/LegacySandboxMigration.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>

namespace M = LegacySandboxMigration;

namespace {

// --- Files ---------------------------------------------------------------------------------------

QByteArray readBytes(const QString& path) {
    // A file that cannot be opened yields a marker instead of empty bytes, so a comparison can
    // tell a missing file from an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so callers can name a path in a folder that does not exist
// yet. ASSERT_TRUE returns from this helper only: the calling test carries on after a failure
// here, though it is still marked as failed.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

bool exists(const QString& path) {
    return QFileInfo::exists(path);
}

// The nanoseconds default to zero, so FileTime{2000} means exactly 2000 seconds after the epoch.
struct FileTime {
    qint64 seconds = 0;
    long nanoseconds = 0;
};

// Sets the access time to the same value as the modification time, since utimensat takes both.
// Call it after the last write to the file, as a later write would move the time to the present.
void setModificationTime(const QString& path, FileTime time) {
    const timespec times[2] = {{time.seconds, time.nanoseconds}, {time.seconds, time.nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

struct EntryState {
    QByteArray contents;
    qint64 modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    mode_t mode = 0;
    // The defaulted comparison covers all four fields, so a rewrite with identical bytes still
    // shows up through the modification time. For folders and links the contents stay empty, and
    // only times and mode count.
    bool operator==(const EntryState&) const = default;
};

// Every file and folder below root with its bytes, times and mode: two equal snapshots mean nothing
// in it was written, renamed, created or removed in between.
std::map<QString, EntryState> snapshot(const QString& root) {
    // The root itself is not an entry, and a root that does not exist gives an empty map. That
    // lets runMigration take snapshots in tests that have no container.
    std::map<QString, EntryState> entries;
    // Hidden brings in dot files, and System brings in broken links and special files, which the
    // iterator would otherwise pass over.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        // lstat describes a link itself rather than its target, so swapping a file for a link
        // changes the recorded mode.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        EntryState state;
        state.modifiedSeconds = status.st_mtim.tv_sec;
        state.modifiedNanoseconds = status.st_mtim.tv_nsec;
        state.mode = status.st_mode;
        if (S_ISREG(status.st_mode))
            state.contents = readBytes(path);
        entries[path] = state;
    }
    return entries;
}

// --- SQLite --------------------------------------------------------------------------------------

void execute(sqlite3* database, const char* sql) {
    char* message = nullptr;
    // SQLite fills in the message only when it has one to give, so the statement text stands in
    // for it when the pointer is null.
    ASSERT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : sql);
}

// A history database in WAL mode holding the rows. With inLog, every row (and the table) lives only
// in the "-wal" file beside it, as a build that was still running leaves its files; without, the
// database is one file.
void writeDatabase(const QString& path, const QStringList& rows, bool inLog) {
    // The database is built in a scratch folder and its bytes are then copied to the destination.
    // SQLite therefore never opens the destination here, and closing the connection cannot fold or
    // delete the log placed there.
    const QString scratch = TestSupport::makeTemporaryFolder() + QStringLiteral("/scratch.sqlite3");
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(scratch).constData(), &database), SQLITE_OK);
    execute(database, "PRAGMA journal_mode=WAL");
    // Without this, SQLite could move pages from the log into the main file by itself once the log
    // grows large enough, and the rows would no longer live only in the log.
    if (inLog)
        execute(database, "PRAGMA wal_autocheckpoint=0");
    execute(database, "CREATE TABLE clips(text TEXT NOT NULL)");
    for (const QString& row : rows) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database, "INSERT INTO clips(text) VALUES (?)", -1, &statement, nullptr),
                  SQLITE_OK);
        const QByteArray text = row.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long the byte array lives.
        sqlite3_bind_text(statement, 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    QDir().mkpath(QFileInfo(path).path());
    // The pair has to be copied while the connection is still open: closing the last connection
    // checkpoints the log into the main file and deletes it.
    if (inLog) {
        ASSERT_TRUE(QFileInfo(scratch + QStringLiteral("-wal")).size() > 0);
        writeBytes(path, readBytes(scratch));
        writeBytes(path + M::walSuffix, readBytes(scratch + QStringLiteral("-wal")));
    }
    sqlite3_close(database);
    // Here the copy waits for the close, which has folded the log into the main file, so that one
    // file holds all the rows.
    if (!inLog)
        writeBytes(path, readBytes(scratch));
}

// The rows of a database written by writeDatabase, after an integrity check; an error reads as one
// row that says so.
QStringList readRows(const QString& path) {
    // The open below does not ask SQLite to create a file, so a missing database would fail there.
    // Checking first gives that case a row of its own.
    if (!exists(path))
        return {QStringLiteral("<no database>")};
    sqlite3* database = nullptr;
    QStringList rows;
    // Opened for writing because a database in WAL mode may need its log recovered and its shared
    // memory file created before it can be read. The files may change as a result, so compare
    // bytes before calling this.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &check, nullptr);
        // A sound database answers the check with a single row reading "ok"; anything else adds a
        // marker row, which makes the comparison with the expected rows fail.
        if (sqlite3_step(check) != SQLITE_ROW ||
            QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) != "ok")
            rows << QStringLiteral("<integrity check failed>");
        sqlite3_finalize(check);
        sqlite3_stmt* statement = nullptr;
        // writeDatabase inserts in list order, so sorting by rowid gives the rows back in the
        // order of the original list.
        if (sqlite3_prepare_v2(database, "SELECT text FROM clips ORDER BY rowid", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                rows << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        } else {
            rows << QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(database)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return rows;
}

// --- Locations -----------------------------------------------------------------------------------

QString legacyRoot() {
    // This and the helpers below work out their paths at each call instead of keeping them, so
    // they follow what Paths reports after a test has set up its temporary home.
    return Paths::legacyContainer();
}
QString legacyDatabase() {
    return legacyRoot() + QLatin1Char('/') + M::legacyDatabasePath;
}
QString legacyPreferences() {
    return legacyRoot() + QLatin1Char('/') + M::legacyPreferencesPath;
}
QString inSupportFolder(const QString& name) {
    return Paths::applicationSupport() + QLatin1Char('/') + name;
}
QString currentDatabase() {
    return inSupportFolder(M::databaseFileName);
}
QString backup() {
    return inSupportFolder(M::backupFileName);
}
QString temporaryCopy() {
    return inSupportFolder(M::temporaryCopyFileName);
}

// A missing file reads as "<missing>", which is not JSON, so the result is an empty object, just
// as for a file that holds no object.
QJsonObject storedDefaults() {
    return QJsonDocument::fromJson(readBytes(Paths::defaultsFile())).object();
}

void storeDefaults(const QJsonObject& values) {
    writeBytes(Paths::defaultsFile(), QJsonDocument(values).toJson());
}

bool flagIsSet() {
    // Only a JSON true counts. A missing key gives an undefined value, which does not equal true,
    // so an absent flag and a false one both read as not set.
    return storedDefaults().value(M::flagKey) == QJsonValue(true);
}

// --- Log -----------------------------------------------------------------------------------------

class MigrationLog final {
public:
    // Capturing starts here, so create the object just before the run to be observed. Clearing the
    // shared lines lets a second log in the same test start empty, as the retry test needs.
    MigrationLog() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&MigrationLog::handle);
    }
    // Puts back the handler that was active before, so messages go to it again once the scope
    // ends.
    ~MigrationLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        // Keeps messages of the migration category only. Those of other categories are dropped
        // while a log exists, since they are not passed on to the previous handler.
        if (QLatin1String(context.category) == QLatin1String(logMigration().categoryName()))
            s_lines << message;
    }
    // Static because Qt takes a plain function as its handler, which has no object to store into.
    // Two logs alive at once would share these lines.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Runs the migration as a normal start would, checking that the legacy container is left exactly as
// it was.
void runMigration(const QStringList& arguments = {QStringLiteral("pellaro")},
                  const QProcessEnvironment& environment = QProcessEnvironment()) {
    // The default environment is an empty one, not that of the test process, so variables set for
    // the test run cannot reach the migration through this argument. Mismatches are reported with
    // EXPECT, so the test still goes on to its own checks.
    const auto before = snapshot(legacyRoot());
    M::migrateIfNeeded(environment, arguments);
    EXPECT_TRUE(snapshot(legacyRoot()) == before) << "the legacy container changed";
}

// The two lists differ, so the rows read back tell which database ended up at a path.
const QStringList legacyRows = {QStringLiteral("legacy one"), QStringLiteral("legacy two")};
const QStringList currentRows = {QStringLiteral("current")};

} // namespace

// Each guard on its own must stop the run before it writes anything. The last case is the
// counterpart: the skip argument with "=yes" appended is a different argument, so the migration
// has to go ahead, which also shows that this setup would migrate if no guard applied.
TEST(LegacySandboxMigration, GuardsLeaveEverythingAsItWas) {
    struct Case {
        const char* name;
        bool testEnvironment;
        QStringList arguments;
        bool flagAlreadySet;
        bool expectMigration;
    };
    const Case cases[] = {
        {"test environment", true, {QStringLiteral("pellaro")}, false, false},
        {"skip argument", false, {QStringLiteral("pellaro"), M::skipArgument}, false, false},
        {"flag already set", false, {QStringLiteral("pellaro")}, true, false},
        {"argument that only begins like the skip argument",
         false,
         {QStringLiteral("pellaro"), M::skipArgument + QStringLiteral("=yes")},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryHome home;
        writeDatabase(legacyDatabase(), legacyRows, true);
        writeBytes(legacyPreferences(), R"({"retentionDays": 7})");
        // The current value is 30 and the legacy one 7, so the stored number shows whether the
        // legacy preferences were copied.
        QJsonObject defaults{{QStringLiteral("retentionDays"), 30}};
        if (c.flagAlreadySet)
            defaults.insert(M::flagKey, true);
        storeDefaults(defaults);
        const QByteArray defaultsBefore = readBytes(Paths::defaultsFile());
        QProcessEnvironment environment;
        if (c.testEnvironment)
            environment.insert(M::testEnvironmentVariable, QString());

        runMigration(c.arguments, environment);

        // No current database is created beforehand, so its mere existence shows whether the
        // migration ran.
        EXPECT_EQ(exists(currentDatabase()), c.expectMigration);
        if (c.expectMigration) {
            EXPECT_TRUE(flagIsSet());
            EXPECT_EQ(storedDefaults().value(QStringLiteral("retentionDays")), QJsonValue(7));
        } else {
            // Comparing bytes rather than parsed values also catches a rewrite with the same
            // content, and proves that a guarded start does not set the flag.
            EXPECT_EQ(readBytes(Paths::defaultsFile()), defaultsBefore);
        }
    }
}

// With nothing to move, the run must still record that it is done, yet must neither create the
// support folder as a side effect nor log anything.
TEST(LegacySandboxMigration, WithoutAContainerOnlyTheFlagIsSet) {
    TestSupport::TemporaryHome home;
    MigrationLog log;
    runMigration();
    EXPECT_EQ(storedDefaults(), QJsonObject({{M::flagKey, true}}));
    EXPECT_FALSE(exists(Paths::applicationSupport()));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST(LegacySandboxMigration, LegacyDatabaseWithoutACurrentOneMovesInAsOneFile) {
    TestSupport::TemporaryHome home;
    writeDatabase(legacyDatabase(), legacyRows, true);
    // Left over from a copy that stopped part-way: it must not block this one.
    writeBytes(temporaryCopy() + M::partialSuffix, "half a copy");
    // A log left beside the temporary copy belongs to a different database state, and SQLite looks
    // for a log by file name, so it must not end up paired with the new copy.
    writeBytes(temporaryCopy() + M::walSuffix, "a stale log");

    runMigration();

    EXPECT_TRUE(flagIsSet());
    EXPECT_FALSE(exists(currentDatabase() + M::walSuffix)) << "the log should be folded into the database";
    EXPECT_FALSE(exists(backup()));
    // Listing the whole folder covers leftovers that are not named one by one, such as the partial
    // copy and the stale log written above.
    EXPECT_EQ(QDir(Paths::applicationSupport()).entryList(QDir::Files), QStringList{M::databaseFileName});
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(currentDatabase()).constData(), &status), 0);
    // The mask strips the file type bits and keeps the permission bits, so the history must be
    // readable and writable by its owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The legacy rows existed only in the log, so finding them in the single file shows that the
    // log was taken into account. This comes last because opening the database may create files
    // beside it.
    EXPECT_EQ(readRows(currentDatabase()), legacyRows);
}

TEST(LegacySandboxMigration, OlderCurrentDatabaseIsBackedUpWithItsLogThenReplaced) {
    TestSupport::TemporaryHome home;
    writeDatabase(legacyDatabase(), legacyRows, true);
    writeDatabase(currentDatabase(), currentRows, true);
    writeBytes(currentDatabase() + M::sharedMemorySuffix, QByteArray(32768, 'x'));
    // The later time of each pair decides: 1500 s for the current side against 1500 s and 1 ns for
    // the legacy side. The main files are equal at 1000 s, so the legacy side wins by one
    // nanosecond, and only through its log.
    setModificationTime(currentDatabase(), {1000, 0});
    setModificationTime(currentDatabase() + M::walSuffix, {1500, 0});
    setModificationTime(legacyDatabase(), {1000, 0});
    setModificationTime(legacyDatabase() + M::walSuffix, {1500, 1});
    // Taken before the run, because afterwards these bytes should exist only under the backup
    // name.
    const QByteArray currentBytes = readBytes(currentDatabase());
    const QByteArray currentLogBytes = readBytes(currentDatabase() + M::walSuffix);

    runMigration();

    EXPECT_TRUE(flagIsSet());
    EXPECT_EQ(readBytes(backup()), currentBytes);
    EXPECT_EQ(readBytes(backup() + M::walSuffix), currentLogBytes);
    // A log or shared memory file of the old database must not stay next to the new one, where
    // SQLite would look for them under the same names.
    EXPECT_FALSE(exists(currentDatabase() + M::walSuffix));
    EXPECT_FALSE(exists(currentDatabase() + M::sharedMemorySuffix));
    EXPECT_FALSE(exists(temporaryCopy()));
    EXPECT_EQ(readRows(currentDatabase()), legacyRows);
    // The backed-up rows live only in the log, so they can be read only if the log was moved along
    // under the matching name. The byte checks above come first, since this opens the backup.
    EXPECT_EQ(readRows(backup()), currentRows);
}

// The first backup wins: a later replacement goes ahead without making another. The legacy file
// keeps the time of its writing, far later than the 1000 s given to the current pair, so the
// replacement does take place.
TEST(LegacySandboxMigration, AnExistingBackupIsNeverReplaced) {
    TestSupport::TemporaryHome home;
    writeDatabase(legacyDatabase(), legacyRows, false);
    writeDatabase(currentDatabase(), currentRows, true);
    setModificationTime(currentDatabase(), {1000, 0});
    setModificationTime(currentDatabase() + M::walSuffix, {1000, 0});
    writeBytes(backup(), "the history before the first replacement");

    runMigration();

    EXPECT_EQ(readBytes(backup()), "the history before the first replacement");
    // The log of the replaced database must not be put beside the older backup, as the two do not
    // belong together.
    EXPECT_FALSE(exists(backup() + M::walSuffix));
    EXPECT_EQ(readRows(currentDatabase()), legacyRows);
}

// Calls the comparison directly, with no migration run. An empty optional means that the file is
// not created at all. Each side counts with the later time of its database and log, and a tie is
// not newer: legacy 1000 and 2000 against current 2000 and 1000 gives 2000 on both sides, hence
// false. Without a current database the legacy one counts as newer, even beside a current log from
// 9000.
TEST(LegacySandboxMigration, NewerTestTakesTheLaterOfEachDatabaseAndItsLog) {
    using T = std::optional<FileTime>;
    struct Case {
        const char* name;
        T legacy, legacyLog, current, currentLog;
        bool expectNewer;
    };
    const T absent;
    const Case cases[] = {
        {"legacy later", FileTime{2000}, absent, FileTime{1000}, absent, true},
        {"legacy earlier", FileTime{1000}, absent, FileTime{2000}, absent, false},
        {"equal to the nanosecond", FileTime{1500, 123}, absent, FileTime{1500, 123}, absent, false},
        {"one nanosecond later", FileTime{1500, 124}, absent, FileTime{1500, 123}, absent, true},
        {"legacy log lifts the legacy side", FileTime{1000}, FileTime{3000}, FileTime{2000}, absent, true},
        {"current log lifts the current side", FileTime{2000}, absent, FileTime{1000}, FileTime{3000}, false},
        {"equal once each side's later time is taken", FileTime{1000}, FileTime{2000}, FileTime{2000},
         FileTime{1000}, false},
        {"no current database, even with a newer log", FileTime{1000}, absent, absent, FileTime{9000}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps files of an earlier case from standing in for absent
        // ones.
        const QString folder = TestSupport::makeTemporaryFolder();
        const QString legacy = folder + QStringLiteral("/legacy.sqlite3");
        const QString current = folder + QStringLiteral("/current.sqlite3");
        const std::pair<QString, T> files[] = {{legacy, c.legacy},
                                               {legacy + M::walSuffix, c.legacyLog},
                                               {current, c.current},
                                               {current + M::walSuffix, c.currentLog}};
        for (const auto& [path, time] : files) {
            if (!time)
                continue;
            // The content is not a database, as only the file times matter to this comparison.
            writeBytes(path, "x");
            setModificationTime(path, *time);
        }
        EXPECT_EQ(M::legacyDatabaseIsNewer(legacy, current), c.expectNewer);
    }
}

// Keeping the current history is a successful outcome, not a failure: the flag is set and the
// preferences are still copied.
TEST(LegacySandboxMigration, CurrentDatabaseThatIsNotOlderIsKeptWhilePreferencesAreCopied) {
    struct Case {
        const char* name;
        FileTime currentLogTime;
    };
    // The legacy side counts as 2000 s because of its log. The current log is one nanosecond later
    // in the first case and equal in the second, and in both the current database has to stay.
    const Case cases[] = {{"current log newer", {2000, 1}}, {"equal times", {2000, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryHome home;
        writeDatabase(legacyDatabase(), legacyRows, true);
        writeDatabase(currentDatabase(), currentRows, true);
        writeBytes(legacyPreferences(), R"({"retentionDays": 7})");
        setModificationTime(legacyDatabase(), {1000, 0});
        setModificationTime(legacyDatabase() + M::walSuffix, {2000, 0});
        setModificationTime(currentDatabase(), {1000, 0});
        setModificationTime(currentDatabase() + M::walSuffix, c.currentLogTime);
        // Taken after the times are set and compared as a whole, so a backup, a temporary copy or
        // a touched file would show. The stored defaults change during the run, so this check
        // relies on their file lying outside this folder.
        const auto supportBefore = snapshot(Paths::applicationSupport());

        runMigration();

        EXPECT_TRUE(snapshot(Paths::applicationSupport()) == supportBefore) << "the current files changed";
        EXPECT_TRUE(flagIsSet());
        EXPECT_EQ(storedDefaults().value(QStringLiteral("retentionDays")), QJsonValue(7));
    }
}

TEST(LegacySandboxMigration, CopiesExactlyTheKnownPreferencesTheLegacyFileHolds) {
    // For each of the nine keys this value differs from the legacy one below, so a key that was
    // not copied cannot go unnoticed. The tenth, cloudHistoryCursorV1, is not among them and has
    // to stay at 11.
    const QJsonObject currentValues{
        {QStringLiteral("cloudSyncEnabled"), false},
        {QStringLiteral("automaticallyCopyRemote"), true},
        {QStringLiteral("deviceID"), QStringLiteral("CURRENT-DEVICE")},
        {QStringLiteral("excludedBundleIDs"), QJsonArray{QStringLiteral("org.example.current")}},
        {QStringLiteral("hasCompletedOnboardingV1"), false},
        {QStringLiteral("hasMigratedToPersistentVaultV1"), false},
        {QStringLiteral("isCapturePaused"), false},
        {QStringLiteral("maximumHistoryCount"), 5000},
        {QStringLiteral("retentionDays"), 30},
        {QStringLiteral("cloudHistoryCursorV1"), 11},
    };
    // Includes a zero and a false, which must be copied like other values and not be mistaken for
    // missing ones. The false flag must not override the true one that the migration stores.
    const QJsonObject allLegacyValues{
        {QStringLiteral("cloudSyncEnabled"), true},
        {QStringLiteral("automaticallyCopyRemote"), false},
        {QStringLiteral("deviceID"), QStringLiteral("LEGACY-DEVICE")},
        {QStringLiteral("excludedBundleIDs"), QJsonArray{QStringLiteral("a.b"), QStringLiteral("c.d")}},
        {QStringLiteral("hasCompletedOnboardingV1"), true},
        {QStringLiteral("hasMigratedToPersistentVaultV1"), true},
        {QStringLiteral("isCapturePaused"), true},
        {QStringLiteral("maximumHistoryCount"), 250},
        {QStringLiteral("retentionDays"), 0},
        // None of these belongs to the nine.
        {QStringLiteral("cloudHistoryCursorV1"), 9007199254740993LL},
        {QStringLiteral("transferDownloadDirectoryPathV1"), QStringLiteral("/legacy/downloads")},
        {QStringLiteral("lastUpdateCheck"), QJsonObject{{QStringLiteral("date"), 1.5e9}}},
        {M::flagKey, false},
    };
    struct Case {
        const char* name;
        QJsonObject legacy;
        QJsonObject expected;
    };
    // Keys the legacy file lacks keep their current values: only retentionDays and deviceID
    // change, and the flag is added.
    QJsonObject twoOverwritten = currentValues;
    twoOverwritten.insert(QStringLiteral("retentionDays"), 7);
    twoOverwritten.insert(QStringLiteral("deviceID"), QStringLiteral("LEGACY-DEVICE"));
    twoOverwritten.insert(M::flagKey, true);
    QJsonObject allNine = currentValues;
    // Goes through the key list of the migration itself, so the expectation follows that list if
    // it changes; both value sets above would then need the new key as well.
    for (const QString& key : M::legacyPreferenceKeys)
        allNine.insert(key, allLegacyValues.value(key));
    allNine.insert(M::flagKey, true);
    const Case cases[] = {
        {"two keys",
         {{QStringLiteral("retentionDays"), 7},
          {QStringLiteral("deviceID"), QStringLiteral("LEGACY-DEVICE")}},
         twoOverwritten},
        {"every key and others", allLegacyValues, allNine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryHome home;
        storeDefaults(currentValues);
        writeBytes(legacyPreferences(), QJsonDocument(c.legacy).toJson());

        runMigration();

        const QJsonObject stored = storedDefaults();
        // Comparing the whole object also catches a key that should have stayed out, such as
        // lastUpdateCheck.
        EXPECT_EQ(stored, c.expected) << QJsonDocument(stored).toJson().toStdString();
        EXPECT_TRUE(stored.value(QStringLiteral("retentionDays")).isDouble());
        EXPECT_TRUE(stored.value(QStringLiteral("excludedBundleIDs")).isArray());
    }
}

// Covers a truncated object, valid JSON that is an array, and an empty file. None of them counts
// as a failure: nothing is logged, the flag is set and the database still moves in.
TEST(LegacySandboxMigration, UnreadableLegacyPreferencesAreSkippedAndLeftAlone) {
    for (const QByteArray& contents :
         {QByteArray("{\"retentionDays\": 7"), QByteArray("[7]"), QByteArray()}) {
        SCOPED_TRACE(contents.toStdString());
        TestSupport::TemporaryHome home;
        writeDatabase(legacyDatabase(), legacyRows, false);
        writeBytes(legacyPreferences(), contents);
        MigrationLog log;

        runMigration();

        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        EXPECT_EQ(storedDefaults(), QJsonObject({{M::flagKey, true}}));
        EXPECT_EQ(readRows(currentDatabase()), legacyRows);
    }
}

TEST(LegacySandboxMigration, FailureIsLoggedOnceKeepsTheHistoryAndIsRetried) {
    TestSupport::TemporaryHome home;
    writeDatabase(legacyDatabase(), legacyRows, true);
    writeDatabase(currentDatabase(), currentRows, false);
    // Makes the current database older than the legacy one, so the run attempts a replacement and
    // reaches the blocked copy.
    setModificationTime(currentDatabase(), {1000, 0});
    writeBytes(legacyPreferences(), R"({"retentionDays": 7})");
    // Something that is not a file stands where the temporary copy must go.
    writeBytes(temporaryCopy() + QStringLiteral("/in the way"), "x");
    const QByteArray currentBytes = readBytes(currentDatabase());
    {
        MigrationLog log;
        runMigration();
        ASSERT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(log.lines().first().startsWith(M::failureLogPrefix)) << log.lines().first().toStdString();
        EXPECT_TRUE(log.lines().first().contains(temporaryCopy())) << log.lines().first().toStdString();
    }
    // With the flag unset, the next start tries again. The preferences must not have been copied
    // either, so a failed run leaves the stored values as they were.
    EXPECT_FALSE(flagIsSet());
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("retentionDays")));
    EXPECT_EQ(readBytes(currentDatabase()), currentBytes);

    // Clears the obstacle, so the second run can complete the same work from the unchanged legacy
    // files.
    QDir(temporaryCopy()).removeRecursively();
    {
        MigrationLog log;
        runMigration();
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }
    EXPECT_TRUE(flagIsSet());
    EXPECT_EQ(readRows(currentDatabase()), legacyRows);
    // The backup holds the bytes from before the first attempt, so neither the failure nor the
    // retry altered the history on its way there.
    EXPECT_EQ(readBytes(backup()), currentBytes);
}

TEST(LegacySandboxMigration, LegacyFileThatIsNoDatabaseNeverReplacesTheHistory) {
    TestSupport::TemporaryHome home;
    // This file has the time of its writing and so counts as newer than the current database at
    // 1000 s. The times alone would allow the replacement; the content has to stop it.
    writeBytes(legacyDatabase(), QByteArray(8192, 'z'));
    writeDatabase(currentDatabase(), currentRows, false);
    setModificationTime(currentDatabase(), {1000, 0});
    const QByteArray currentBytes = readBytes(currentDatabase());
    MigrationLog log;

    runMigration();

    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(M::failureLogPrefix));
    EXPECT_FALSE(flagIsSet());
    EXPECT_EQ(readBytes(currentDatabase()), currentBytes);
    // The failed attempt must leave neither a temporary copy nor a backup behind.
    EXPECT_EQ(QDir(Paths::applicationSupport()).entryList(QDir::Files), QStringList{M::databaseFileName});
}

// A complete temporary copy is enough to finish the replacement, without comparing times again and
// even without the container.
TEST(LegacySandboxMigration, InterruptedReplacementIsFinishedAtTheNextStart) {
    struct Case {
        const char* name;
        bool currentExists;
        bool containerExists;
    };
    const Case cases[] = {
        {"new empty database in place", true, true},
        {"no current database", false, true},
        {"container gone since", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryHome home;
        // The whole copy was in place when the earlier run stopped; the store has since created a
        // new database, newer than anything in the container.
        writeDatabase(temporaryCopy(), legacyRows, false);
        if (c.containerExists) {
            writeDatabase(legacyDatabase(), legacyRows, false);
            // An old time for the legacy database makes the current one look newer, so an ordinary
            // comparison would keep the current one and the legacy rows would not appear.
            setModificationTime(legacyDatabase(), {1000, 0});
        }
        QByteArray currentBytes;
        if (c.currentExists) {
            // An empty list still creates the table, so this is a valid database with no rows, and
            // its bytes can be recognised in the backup later.
            writeDatabase(currentDatabase(), {}, false);
            currentBytes = readBytes(currentDatabase());
        }

        runMigration();

        EXPECT_TRUE(flagIsSet());
        EXPECT_FALSE(exists(temporaryCopy()));
        EXPECT_EQ(readRows(currentDatabase()), legacyRows);
        // A backup is expected exactly when there was a current database to set aside, even an
        // empty one.
        EXPECT_EQ(exists(backup()), c.currentExists);
        if (c.currentExists) {
            EXPECT_EQ(readBytes(backup()), currentBytes);
        }
    }
}
