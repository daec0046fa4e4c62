// The history store under the model's load: a list reload of the 500 newest clips after every
// change, a duplicate lookup per capture, pruning, and the one-time sealing of plain rows. With CI
// set the fixture is small, so the run only shows that nothing rotted. The model's whole capture path
// (duplicate lookup, save, reload, prune, reload) runs beside a bare save, over a history of its own
// in a temporary home sealed under the session keyring's key, as the program runs it.
#include "BenchSupport.h"
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/UuidText.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <sqlite3.h>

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

ClipboardClip makeClip(QRandomGenerator& random, int index, bool image) {
    const FixtureSize size = fixtureSize();
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::fromSecondsSince1970(1'700'000'000.0 + index);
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
        const ClipboardClip clip = makeClip(random, index, image);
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

// The same history in a home of its own, for the model, which opens its store where the program
// does, under the keyring's key. The count limit equals the fixture, so every capture prunes one.
struct ModelHome {
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/pellaro-bench-home-XXXXXX")};

    ModelHome() {
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, QFile::encodeName(folder.path() + u'/' + QString::fromLatin1(variable)));
        ClipboardHistoryStore store;
        fill(store);
        UserDefaults::standard().setInteger(ClipboardAppModel::maximumHistoryCountKey, fixtureTotal());
    }
};

// A model over that home, built outside the measured time.
std::unique_ptr<ClipboardAppModel> makeModel() {
    static ModelHome home;
    return std::make_unique<ClipboardAppModel>(
        QStringList{QStringLiteral("pellaro-bench"), QStringLiteral("--skip-legacy-sandbox-migration")});
}

History& history() {
    static History shared;
    return shared;
}

void BM_SaveOneClip(benchmark::State& state) {
    ClipboardHistoryStore store(history().path, key);
    QRandomGenerator random(7);
    int index = 100'000;
    for (auto _ : state)
        store.save(makeClip(random, ++index, false));
}

// What the model does for every copy the monitor hands it.
void BM_ModelCaptureNewText(benchmark::State& state) {
    const std::unique_ptr<ClipboardAppModel> model = makeModel();
    QRandomGenerator random(9);
    int index = 200'000;
    for (auto _ : state) {
        state.PauseTiming();
        const ClipboardClip clip = makeClip(random, ++index, false);
        state.ResumeTiming();
        model->handleCapturedClip(clip);
    }
    if (model->alertMessage())
        state.SkipWithError(qPrintable(*model->alertMessage()));
}

// A copy of content already stored: the older row is replaced in one transaction.
void BM_ModelCaptureDuplicate(benchmark::State& state) {
    const std::unique_ptr<ClipboardAppModel> model = makeModel();
    QRandomGenerator random(10);
    ClipboardClip clip = makeClip(random, 300'000, false);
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
BENCHMARK(BM_ModelCaptureNewText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModelCaptureDuplicate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reload500Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload500Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read500MetadataOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipByFingerprint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prune)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MigratePlainRows)->Unit(benchmark::kMillisecond);

// The model is a Qt object that reads the clipboard: it needs the application object.
int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
