/*
 * Measures MacTransferStore at its heavy points: sealing a file for a client, loading a manifest
 * full of previews, receiving a sealed upload and copying a file to send. Each benchmark builds a
 * Fixture in a temporary folder, lays out its files, and runs the operation under a PeakMeasure,
 * which gives the memory it took on top of what was held. The three file benchmarks also time a
 * bare cipher pass, a bare copy or both over the same amount of data, and report the store's mean
 * time as a ratio to that floor. The two that use manual time report only the span taken by
 * secondsOf.
 */
#include "BenchSupport.h"
#include "platform/Crypto.h"
#include "platform/FileManager.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "relay/RoomCrypto.h"
#include "transfer/MacTransferStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <qcorotask.h>
#include <unistd.h>

namespace {

// The largest clip file (90 MiB) by hand; CI seals a small one so the run stays short.
qsizetype fileSize() {
    // 90 x 1,048,576 bytes make the 94,371,840.
    return smallBenchmarkFixture() ? qsizetype(1) << 20 : qsizetype(94'371'840);
}

const RoomSession& session() {
    // No sync code is derived here: the key is random and lives as long as the process, which is
    // enough because the same run both seals and opens the fixtures.
    static const RoomSession room{QStringLiteral("bench"), Crypto::randomBytes(32)};
    return room;
}

// Peak memory of one operation: the kernel's high-water mark is reset to the present size before
// it runs and read afterwards.
qint64 residentKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The field name includes its colon. From "VmRSS:   123456 kB" the name is cut off, the
        // spaces are trimmed and the first word, 123456, is returned. A file that cannot be read
        // or a missing field gives -1.
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakResident() {
    // On Linux, writing 5 here sets VmHWM back to the current resident size. If the file cannot be
    // opened, the earlier peak stays in force.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

struct PeakMeasure {
    // In KiB, and read after the reset so that both figures start from the same point. The mark
    // belongs to the whole process, so make the measure right before the work and read extraMiB
    // before another one is made. From 102,400 KiB before to a peak of 204,800 the result is 100
    // MiB.
    qint64 before = 0;
    PeakMeasure() {
        resetPeakResident();
        before = residentKiB("VmRSS:");
    }
    // MiB above what the process held when the measure began.
    double extraMiB() const { return double(residentKiB("VmHWM:") - before) / 1024.0; }
};

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed write aborts the process, so no benchmark runs on a partial fixture.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write the benchmark fixture");
}

// A store in a folder of its own, with one own file message of the benchmark's size.
struct Fixture {
    // The order of the members matters. The folder comes first because the path of the defaults is
    // built from it; the store comes last, so it is destroyed before the defaults and pasteboard
    // it was given and before the folder is removed.
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    Pasteboard pasteboard;
    std::unique_ptr<MacTransferStore> store;

    Fixture() : defaults(std::make_unique<UserDefaults>(folder.path() + QStringLiteral("/defaults.json"))) {}

    // Separate from the constructor so that a benchmark can put files or a manifest in place
    // before the store starts.
    void open() {
        store = std::make_unique<MacTransferStore>(
            QStringLiteral("mac"), QStringLiteral("Bench"), QUrl::fromLocalFile(folder.path() + "/Transfer"),
            QUrl::fromLocalFile(folder.path() + "/Downloads"), *defaults, pasteboard);
    }
};

double secondsOf(const std::function<void()>& work) {
    // The steady clock does not jump when the system time is set.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One bare AES-256-GCM pass over the bytes into a buffer made once: the floor of sealing them.
double bareSealSeconds(const QByteArray& plaintext) {
    // The ciphertext is as long as the plaintext; the 16 extra bytes are room for the GCM tag.
    QByteArray out(plaintext.size() + 16, Qt::Uninitialized);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const double seconds = secondsOf([&] { bareAesGcmPass(context, session().key, plaintext, out); });
    EVP_CIPHER_CTX_free(context);
    return seconds;
}

// What a LAN client's GET of a transfer file costs: read and seal the whole file in memory.
void encryptedFileData(benchmark::State& state) {
    Fixture fixture;
    const QByteArray bytes = Crypto::randomBytes(fileSize());
    const QString path = fixture.folder.path() + "/Transfer/Files/bench/file.bin";
    writeBytes(path, bytes);
    fixture.open();
    RoomMessage message;
    message.id = QStringLiteral("bench");
    message.isMine = true;
    message.content = MessageContent::file(FileMetadata{QStringLiteral("file.bin"), bytes.size(),
                                                        QStringLiteral("application/octet-stream"), QString(),
                                                        QStringLiteral("mac"), std::nullopt});
    message.localFileURL = QUrl::fromLocalFile(path);
    fixture.store->upsert(message);

    double bare = bareSealSeconds(bytes);
    // Two more passes, keeping the fastest of the three: other load on the machine can only make a
    // pass slower.
    for (int again = 0; again < 2; ++again)
        bare = std::min(bare, bareSealSeconds(bytes));
    double total = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakMeasure measure;
        // Timed apart from the benchmark's own clock, which also covers the reads and writes under
        // /proc that PeakMeasure makes. The ratio below uses this total.
        total += secondsOf(
            [&] { benchmark::DoNotOptimize(fixture.store->encryptedFileData("xfer-bench", session())); });
        peak = std::max(peak, measure.extraMiB());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["fileMiB"] = double(bytes.size()) / (1 << 20);
    state.counters["peakExtraMiB"] = peak;
    state.counters["bareSealMs"] = bare * 1000;
    // Mean time per run over the bare pass: 3 runs in 0.3 s against a floor of 0.08 s give 0.1 /
    // 0.08 = 1.25.
    state.counters["ratioToBare"] = total / double(state.iterations()) / bare;
}
BENCHMARK(encryptedFileData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start of a store whose manifest holds 200 image messages, each read as its preview.
void loadWithPreviews(benchmark::State& state) {
    Fixture fixture;
    // 200 previews of 200 KiB come to 40,000 KiB, about 39 MiB to read in one start.
    const qsizetype previewSize = smallBenchmarkFixture() ? 4096 : 200 * 1024;
    const QByteArray image = Crypto::randomBytes(previewSize);
    QJsonArray entries;
    for (int index = 0; index < MacTransferStore::messageLimit; ++index) {
        const QString id = QStringLiteral("m%1").arg(index);
        writeBytes(fixture.folder.path() + "/Transfer/Files/" + id + "/image.png", image);
        // The relative path starts below Transfer/Files, where the image was just written. Each
        // message has a folder of its own, as they all use the same file name.
        entries.append(QJsonObject{{"id", id},
                                   {"timestamp", double(index)},
                                   {"isMine", false},
                                   {"fileName", "image.png"},
                                   {"fileSize", previewSize},
                                   {"fileMime", "image/png"},
                                   {"relativeFilePath", id + "/image.png"},
                                   {"viaLAN", true}});
    }
    writeBytes(fixture.folder.path() + "/Transfer/messages.json", QJsonDocument(entries).toJson());
    double peak = 0;
    for (auto _ : state) {
        // Dropped first, because open() builds the new store before it replaces the old one, and
        // both would be in memory during the measure.
        fixture.store.reset();
        PeakMeasure measure;
        fixture.open();
        peak = std::max(peak, measure.extraMiB());
        if (fixture.store->messages().size() != MacTransferStore::messageLimit)
            state.SkipWithError("the manifest did not load whole");
    }
    state.counters["previewKiB"] = double(previewSize) / 1024;
    state.counters["peakExtraMiB"] = peak;
}
BENCHMARK(loadWithPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

void flushToDisk(const QString& path) {
    // A read-only descriptor is enough: fsync writes out the file's dirty pages whichever
    // descriptor they were written through.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    ::fsync(descriptor);
    ::close(descriptor);
}

// One bare copy_file_range of the file into a new one, flushed to disk as the store's copies are.
double bareCopySeconds(const QString& from, const QString& to) {
    const int source = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int target =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const double seconds = secondsOf([&] {
        // With null offsets each call goes on from where the last one stopped, and 0 marks the end
        // of the source. The fsync after the loop is inside the clock; opening, closing and
        // removing are not.
        while (::copy_file_range(source, nullptr, target, nullptr, size_t(1) << 30, 0) > 0) {
        }
        ::fsync(target);
    });
    ::close(source);
    ::close(target);
    QFile::remove(to);
    return seconds;
}

double bestOfThree(const std::function<double()>& measure) {
    double best = measure();
    for (int again = 0; again < 2; ++again)
        best = std::min(best, measure());
    return best;
}

// Finishes without awaiting anything, so a send timed with this handler spends no time on a
// network.
QCoro::Task<MacTransferStore::SentFile> acceptFile(QString, QUrl, QString, QString, qint64) {
    co_return MacTransferStore::SentFile{QStringLiteral("key"), true};
}

// A staged LAN upload opened into the save folder, in pieces on a worker.
void receiveLANFile(benchmark::State& state) {
    Fixture fixture;
    fixture.open();
    const QByteArray bytes = Crypto::randomBytes(fileSize());
    const QString iv = RoomCrypto::lanIV(QStringLiteral("xfer:bench:1"), session().key);
    const QString fixturePath = fixture.folder.path() + "/fixture.enc";
    writeBytes(fixturePath, RoomCrypto::encrypt(bytes, iv, session().key).sealed);
    const QString staged = fixture.folder.path() + "/LANStaging/upload.enc";
    QDir().mkpath(QFileInfo(staged).path());
    const FileMetadata metadata{
        QStringLiteral("file.bin"), bytes.size(), QStringLiteral("application/octet-stream"), iv,
        QStringLiteral("phone"),    std::nullopt};
    // Receiving means one cipher pass and one write to disk, so the floor is the sum of the two. A
    // sealing pass serves for the opening, as GCM does the same work in both directions.
    const double bare = bestOfThree([&] { return bareSealSeconds(bytes); }) +
                        bestOfThree([&] { return bareCopySeconds(fixturePath, fixturePath + ".copy"); });
    double total = 0;
    double peak = 0;
    int index = 0;
    for (auto _ : state) {
        // QFile::copy does not overwrite, so a staged file left from the last run would make the
        // next copy fail.
        QFile::remove(staged);
        QFile::copy(fixturePath, staged);
        // The upload is on disk before the clock starts, as the server's own write would be by then:
        // otherwise the receive's flush would wait for it too.
        flushToDisk(staged);
        // A new id for each run, m1, m2 and so on, so that no run meets the message of an earlier
        // one.
        const QString id = QStringLiteral("m%1").arg(++index);
        PeakMeasure measure;
        const double seconds = secondsOf([&] {
            fixture.store->receiveIncomingFile(id, Timestamp::now(), metadata, std::nullopt, std::nullopt,
                                               false, true, QUrl::fromLocalFile(staged), session());
            // The call returns while a worker still opens the file, so the clock runs until the
            // message stops loading. This needs the message to be in the list as soon as the call
            // returns, and its completion to arrive as an event on this thread, since the wait
            // sleeps until there is one.
            while (fixture.store->messages().last().isLoadingFile)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
        peak = std::max(peak, measure.extraMiB());
        // Only this span is reported; restaging, flushing and removing the file stay out of it.
        state.SetIterationTime(seconds);
        total += seconds;
        if (!fixture.store->messages().last().localFileURL)
            state.SkipWithError("the staged upload was not saved");
        QFile::remove(fixture.store->messages().last().localFileURL->toLocalFile());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["fileMiB"] = double(bytes.size()) / (1 << 20);
    state.counters["peakExtraMiB"] = peak;
    state.counters["bareOpenAndCopyMs"] = bare * 1000;
    state.counters["ratioToBare"] = total / double(state.iterations()) / bare;
}
BENCHMARK(receiveLANFile)->Unit(benchmark::kMillisecond)->UseManualTime();

// The copy a send makes into the store before it hands the file on.
void sendFileCopy(benchmark::State& state) {
    Fixture fixture;
    fixture.open();
    fixture.store->sendFileHandler = acceptFile;
    const QString source = fixture.folder.path() + "/source.bin";
    writeBytes(source, Crypto::randomBytes(fileSize()));
    // The copy lands beside the source in the fixture's folder, so the floor is taken on the same
    // file system as the store.
    const double bare = bestOfThree([&] { return bareCopySeconds(source, source + ".copy"); });
    double total = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakMeasure measure;
        // waitFor runs an event loop until the task is done, so the whole coroutine is inside the
        // span.
        const double seconds =
            secondsOf([&] { QCoro::waitFor(fixture.store->sendFile(QUrl::fromLocalFile(source))); });
        peak = std::max(peak, measure.extraMiB());
        state.SetIterationTime(seconds);
        total += seconds;
        // A sent message is removed again, so the list does not grow from run to run.
        if (fixture.store->messages().isEmpty())
            state.SkipWithError("the file was not sent");
        else
            fixture.store->removeMessage(fixture.store->messages().last().id);
    }
    state.SetBytesProcessed(state.iterations() * fileSize());
    state.counters["fileMiB"] = double(fileSize()) / (1 << 20);
    state.counters["peakExtraMiB"] = peak;
    state.counters["bareCopyMs"] = bare * 1000;
    state.counters["ratioToBare"] = total / double(state.iterations()) / bare;
}
BENCHMARK(sendFileCopy)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
