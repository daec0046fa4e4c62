// The history store under the model's load: a list reload of the 500 newest clips after every
// change, a duplicate lookup per capture, pruning, and the one-time sealing of plain rows. With CI
// set the fixture is small, so the run only shows that nothing rotted. The model's whole capture path
// (duplicate lookup, save, reload, prune) runs over histories of its own in temporary homes sealed
// under the session keyring's key, as the program runs it, dated relative to now so retention keeps
// them. Each goal is printed beside its reference:
//   BM_Reload500Cold        <= 1.5 x BM_Reload500BareReference (SQLite read + EVP open + SHA-256)
//   BM_ModelCapture*        <= 5 ms of main-thread time at 5,000 clips, <= 10 ms at 50,000
//   BM_ModelCaptureOverLargeImages <= 2 x BM_ModelCaptureNewText/5000
// Benchmarks that write work on a copy of the shared history, so later ones read what it holds.
#include "BenchSupport.h"
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/UserDefaults.h"
#include "platform/UuidText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace {

const QByteArray key(32, '\x5a');

struct FixtureSize {
    int texts;
    int images;
    qsizetype textMin, textMax;
    qsizetype imageMin, imageMax;
    int plainRows;
};

FixtureSize fixtureSize() {
    if (smallBenchmarkFixture())
        return {450, 50, 200, 2'000, 20'000, 200'000, 500};
    return {4'500, 500, 200, 20'000, 200'000, 2'000'000, 5'000};
}

QByteArray randomBytes(QRandomGenerator& random, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString randomText(QRandomGenerator& random, qsizetype size) {
    QString text(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        text[index] = QChar(u'a' + random.bounded(26));
    return text;
}

// Clip `index` of a history of `total` is (total - index) seconds old: inside every retention.
Timestamp dated(int index, int total) {
    return Timestamp::now().addingSeconds(-double(total - index));
}

ClipboardClip makeClip(QRandomGenerator& random, int index, bool image, int total = 0) {
    const FixtureSize size = fixtureSize();
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = dated(index, total);
    clip.updatedAt = clip.createdAt;
    clip.sourceDevice = QStringLiteral("Bench");
    clip.sourceAppName = QStringLiteral("Editor");
    if (image) {
        clip.kind = ClipboardClipKind::image;
        clip.data = randomBytes(random, size.imageMin + random.bounded(size.imageMax - size.imageMin));
        clip.fileName = QStringLiteral("Clipboard Image.png");
        clip.mimeType = QStringLiteral("image/png");
        clip.fingerprint = QString::fromLatin1(Crypto::sha256(*clip.data).toHex());
    } else {
        clip.kind = ClipboardClipKind::text;
        clip.text = randomText(random, size.textMin + random.bounded(size.textMax - size.textMin));
        clip.fingerprint = QString::fromLatin1(Crypto::sha256(clip.text->toUtf8()).toHex());
    }
    return clip;
}

int fixtureTotal() {
    const FixtureSize size = fixtureSize();
    return size.texts + size.images;
}

// Fills a store with the fixture's texts and images; gives the fingerprint of a clip in the middle.
QString fill(ClipboardHistoryStore& store) {
    QRandomGenerator random(42);
    const int total = fixtureTotal();
    QString middleFingerprint;
    for (int index = 0; index < total; ++index) {
        // Images spread through the history, as they come in real use.
        const bool image = index % (total / fixtureSize().images) == 0;
        const ClipboardClip clip = makeClip(random, index, image, total);
        store.save(clip);
        if (index == total / 2)
            middleFingerprint = clip.fingerprint;
    }
    return middleFingerprint;
}

// One history of texts and images, built once for the whole run.
struct History {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/pellaro-bench-XXXXXX")};
    QString path = folder.path() + QStringLiteral("/Clipboard.sqlite3");
    QString someFingerprint;

    History() {
        ClipboardHistoryStore store(path, key);
        someFingerprint = fill(store);
    }
};

// Rows older than the listed 500, written straight into the file: a small sealed text each, so the
// model's list, lookups and pruning see a history of `rows` clips without minutes of set-up.
void addOlderRows(const QString& path, const QByteArray& rowKey, int rows, int total) {
    const QByteArray box = *LocalDataCipher(rowKey).seal(QStringLiteral("an older clip"), std::nullopt);
    sqlite3* database = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(database,
                       "INSERT INTO clips (id, created_at, updated_at, kind, source_device, fingerprint, "
                       "sync_state, encrypted_content, encryption_version) "
                       "VALUES (?1, ?2, ?2, 'text', 'Bench', ?1, 'localOnly', ?3, 1)",
                       -1, &insert, nullptr);
    for (int index = 0; index < rows; ++index) {
        const QByteArray id = uuidText(QUuid::createUuid()).toUtf8();
        sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, dated(index, total).secondsSince1970);
        sqlite3_bind_blob(insert, 3, box.constData(), int(box.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(database);
}

// A history in a home of its own, for the model, which opens its store where the program does,
// under the keyring's key: `total` clips, the newest 500 with real content (every tenth an image of
// `imageBytes`), the rest small. The count limit equals the total, so every capture prunes one.
struct ModelHome {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/pellaro-bench-home-XXXXXX")};

    ModelHome(int total, qsizetype imageBytes) {
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, QFile::encodeName(folder.path() + u'/' + QString::fromLatin1(variable)));
        const int listed = std::min(total, ClipboardAppModel::clipListLimit);
        {
            ClipboardHistoryStore store;
            QRandomGenerator random(42);
            for (int index = total - listed; index < total; ++index) {
                const bool image = index % 10 == 0;
                ClipboardClip clip = makeClip(random, index, image, total);
                if (image) {
                    clip.data = randomBytes(random, imageBytes);
                    clip.fingerprint = QString::fromLatin1(Crypto::sha256(*clip.data).toHex());
                }
                store.save(clip);
            }
        }
        const QString path = ClipboardHistoryStore::defaultDatabasePath();
        // The key the store chose: the first 32-byte one, as the history had no sealed row yet.
        addOlderRows(path, LocalDataCipher::storedKeys().first(), total - listed, total);
        UserDefaults::standard().setInteger(ClipboardAppModel::maximumHistoryCountKey, total);
    }
};

// A model over such a home, built outside the measured time.
std::unique_ptr<ClipboardAppModel> makeModel(int total, qsizetype imageBytes) {
    // The homes stay until the run ends: the process's environment points into the last one made.
    static std::vector<std::unique_ptr<ModelHome>> homes;
    homes.push_back(std::make_unique<ModelHome>(total, imageBytes));
    return std::make_unique<ClipboardAppModel>(
        QStringList{QStringLiteral("pellaro-bench"), QStringLiteral("--skip-legacy-sandbox-migration")});
}

History& history() {
    static History shared;
    return shared;
}

void BM_SaveOneClip(benchmark::State& state) {
    // On a copy: the shared history must stay as the reading benchmarks expect it.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pellaro-bench-XXXXXX"));
    const QString path = folder.path() + QStringLiteral("/Clipboard.sqlite3");
    QFile::copy(history().path, path);
    ClipboardHistoryStore store(path, key);
    QRandomGenerator random(7);
    int index = fixtureTotal();
    for (auto _ : state)
        store.save(makeClip(random, ++index, false, fixtureTotal()));
}

// What the model does on the main thread for every copy the monitor hands it, over a history of
// range(0) clips.
void BM_ModelCaptureNewText(benchmark::State& state) {
    const int total = smallBenchmarkFixture() ? 1'000 : int(state.range(0));
    const std::unique_ptr<ClipboardAppModel> model = makeModel(total, 200'000);
    QRandomGenerator random(9);
    int index = total;
    for (auto _ : state) {
        state.PauseTiming();
        const ClipboardClip clip = makeClip(random, ++index, false, total);
        state.ResumeTiming();
        model->handleCapturedClip(clip);
    }
    if (model->alertMessage())
        state.SkipWithError(qPrintable(*model->alertMessage()));
    state.counters["listed"] = double(model->clips().size());
}

// The same over a history whose 500 newest hold 50 images of 18 MB (900 MB): a capture must not
// open what the list already holds.
void BM_ModelCaptureOverLargeImages(benchmark::State& state) {
    const qsizetype imageBytes = smallBenchmarkFixture() ? 1'000'000 : 18'000'000;
    const std::unique_ptr<ClipboardAppModel> model = makeModel(5'000, imageBytes);
    QRandomGenerator random(12);
    int index = 5'000;
    for (auto _ : state) {
        state.PauseTiming();
        const ClipboardClip clip = makeClip(random, ++index, false, 5'000);
        state.ResumeTiming();
        model->handleCapturedClip(clip);
    }
    if (model->alertMessage())
        state.SkipWithError(qPrintable(*model->alertMessage()));
}

// Anonymous memory of this process, from the kernel's own count.
double anonymousMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// What the memory holds after a run of image captures: bounded by the listed clips (the 500 of the
// list), not by how many were captured. Prints the growth of anonymous memory beside the bytes the
// list holds.
void BM_ModelMemoryAfterImageCaptures(benchmark::State& state) {
    const int captures = smallBenchmarkFixture() ? 50 : 1'000;
    const std::unique_ptr<ClipboardAppModel> model = makeModel(5'000, 200'000);
    QRandomGenerator random(13);
    const double before = anonymousMiB();
    int index = 5'000;
    for (auto _ : state) {
        for (int capture = 0; capture < captures; ++capture) {
            ClipboardClip clip = makeClip(random, ++index, true, 5'000);
            model->handleCapturedClip(clip);
        }
    }
    double listedBytes = 0;
    for (const ClipboardClip& clip : model->clips())
        listedBytes +=
            double(clip.data.value_or(QByteArray()).size() + clip.text.value_or(QString()).size() * 2);
    state.counters["anon_growth_MiB"] = anonymousMiB() - before;
    state.counters["listed_MiB"] = listedBytes / (1024.0 * 1024.0);
    state.counters["captures"] = captures;
}

// A copy of content already stored: the older row is replaced in one transaction.
void BM_ModelCaptureDuplicate(benchmark::State& state) {
    const std::unique_ptr<ClipboardAppModel> model = makeModel(5'000, 200'000);
    QRandomGenerator random(10);
    ClipboardClip clip = makeClip(random, 5'001, false, 5'000);
    model->handleCapturedClip(clip);
    for (auto _ : state) {
        state.PauseTiming();
        clip.id = QUuid::createUuid();
        clip.createdAt = Timestamp::now();
        clip.updatedAt = clip.createdAt;
        state.ResumeTiming();
        model->handleCapturedClip(clip);
    }
    if (model->alertMessage())
        state.SkipWithError(qPrintable(*model->alertMessage()));
}

void BM_Reload500Cold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<ClipboardHistoryStore>(history().path, key);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->recentClips(QString(), 500));
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

// What a cold reload is measured against: the same 500 rows read straight from SQLite, each box
// opened with one bare EVP pass into a fresh buffer, and a bare SHA-256 over the content.
void BM_Reload500BareReference(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* database = nullptr;
        sqlite3_open_v2(QFile::encodeName(history().path).constData(), &database, SQLITE_OPEN_READONLY,
                        nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database,
                           "SELECT id, created_at, updated_at, kind, file_name, mime_type, source_bundle_id, "
                           "source_app_name, source_device, fingerprint, is_pinned, sync_state, "
                           "encrypted_content FROM clips ORDER BY is_pinned DESC, created_at DESC LIMIT 500",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 12; ++column)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            const auto* box = static_cast<const char*>(sqlite3_column_blob(statement, 12));
            const int length = sqlite3_column_bytes(statement, 12);
            const std::optional<QByteArray> plaintext =
                Crypto::aesGcmOpenCombined(key, QByteArrayView(box, length));
            if (plaintext)
                benchmark::DoNotOptimize(Crypto::sha256(*plaintext));
        }
        sqlite3_finalize(statement);
        sqlite3_close_v2(database);
    }
}

void BM_Reload500Warm(benchmark::State& state) {
    ClipboardHistoryStore store(history().path, key);
    store.recentClips(QString(), 500);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.recentClips(QString(), 500));
}

// What a warm reload is measured against: reading the 500 rows' metadata, no content.
void BM_Read500MetadataOnly(benchmark::State& state) {
    sqlite3* database = nullptr;
    sqlite3_open_v2(QFile::encodeName(history().path).constData(), &database, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(
            database,
            "SELECT rowid, id, created_at, updated_at, kind, file_name, mime_type, source_bundle_id, "
            "source_app_name, source_device, fingerprint, is_pinned, sync_state FROM clips "
            "ORDER BY is_pinned DESC, created_at DESC LIMIT 500",
            -1, &statement, nullptr);
        int rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 13; ++column)
                benchmark::DoNotOptimize(sqlite3_column_text(statement, column));
            ++rows;
        }
        sqlite3_finalize(statement);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_close_v2(database);
}

void BM_ClipByFingerprint(benchmark::State& state) {
    ClipboardHistoryStore store(history().path, key);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.clipWithFingerprint(history().someFingerprint));
}

// Steady-state pruning after a capture: one clip over the count, removed again.
void BM_Prune(benchmark::State& state) {
    const int rows = int(state.range(0));
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pellaro-bench-XXXXXX"));
    const QString path = folder.path() + QStringLiteral("/Clipboard.sqlite3");
    ClipboardHistoryStore store(path, key);
    QRandomGenerator random(3);
    {
        sqlite3* database = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            database,
            "INSERT INTO clips (id, created_at, updated_at, kind, source_device, fingerprint, "
            "sync_state, encryption_version) VALUES (?1, ?2, ?2, 'text', 'Bench', 'f', 'localOnly', 1)",
            -1, &insert, nullptr);
        for (int index = 0; index < rows; ++index) {
            const QByteArray id = uuidText(QUuid::createUuid()).toUtf8();
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 1'700'000'000.0 + index);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(database);
    }
    int index = rows;
    const Timestamp cutOff = Timestamp::fromSecondsSince1970(1'600'000'000.0);
    for (auto _ : state) {
        state.PauseTiming();
        ClipboardClip clip = makeClip(random, ++index, false);
        clip.text = QStringLiteral("short");
        store.save(clip);
        state.ResumeTiming();
        store.prune(cutOff, rows);
    }
}

void BM_MigratePlainRows(benchmark::State& state) {
    const FixtureSize size = fixtureSize();
    QRandomGenerator random(11);
    std::unique_ptr<QTemporaryDir> folder;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous run's folder goes away outside the measured time.
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pellaro-bench-XXXXXX"));
        const QString path = folder->path() + QStringLiteral("/Clipboard.sqlite3");
        sqlite3* database = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(
            database,
            "PRAGMA journal_mode=WAL; CREATE TABLE clips (id TEXT PRIMARY KEY, created_at REAL NOT NULL, "
            "updated_at REAL NOT NULL, kind TEXT NOT NULL, text_content TEXT, binary_content BLOB, "
            "file_name TEXT, mime_type TEXT, source_bundle_id TEXT, source_app_name TEXT, "
            "source_device TEXT NOT NULL, fingerprint TEXT NOT NULL, is_pinned INTEGER NOT NULL DEFAULT 0, "
            "sync_state TEXT NOT NULL); BEGIN",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            database,
            "INSERT INTO clips (id, created_at, updated_at, kind, text_content, source_device, "
            "fingerprint, sync_state) VALUES (?1, ?2, ?2, 'text', ?3, 'Bench', 'f', 'localOnly')",
            -1, &insert, nullptr);
        for (int index = 0; index < size.plainRows; ++index) {
            const QByteArray id = uuidText(QUuid::createUuid()).toUtf8();
            const QByteArray text =
                randomText(random, size.textMin + random.bounded(size.textMax - size.textMin)).toUtf8();
            sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 1'700'000'000.0 + index);
            sqlite3_bind_text(insert, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(database);
        state.ResumeTiming();

        ClipboardHistoryStore store(path, key);
    }
    state.SetItemsProcessed(state.iterations() * size.plainRows);
}

} // namespace

BENCHMARK(BM_SaveOneClip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCaptureNewText)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCaptureOverLargeImages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelMemoryAfterImageCaptures)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelCaptureDuplicate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reload500Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload500BareReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload500Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read500MetadataOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipByFingerprint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prune)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MigratePlainRows)->Unit(benchmark::kMillisecond);

// The model is a Qt object that reads the clipboard: it needs the application object.
int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
