#include "BenchSupport.h"
#include "platform/Crypto.h"
#include "platform/Pasteboard.h"
#include "platform/UserDefaults.h"
#include "transfer/MacTransferStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <openssl/evp.h>

namespace {

// The largest clip file (90 MiB) by hand; CI seals a small one so the run stays short.
qsizetype fileSize() {
    return smallBenchmarkFixture() ? qsizetype(1) << 20 : qsizetype(94'371'840);
}

const RoomSession& session() {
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
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakResident() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

struct PeakMeasure {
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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write the benchmark fixture");
}

// A store in a folder of its own, with one own file message of the benchmark's size.
struct Fixture {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    Pasteboard pasteboard;
    std::unique_ptr<MacTransferStore> store;

    Fixture() : defaults(std::make_unique<UserDefaults>(folder.path() + QStringLiteral("/defaults.json"))) {}

    void open() {
        store = std::make_unique<MacTransferStore>(
            QStringLiteral("mac"), QStringLiteral("Bench"), QUrl::fromLocalFile(folder.path() + "/Transfer"),
            QUrl::fromLocalFile(folder.path() + "/Downloads"), *defaults, pasteboard);
    }
};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One bare AES-256-GCM pass over the bytes into a buffer made once: the floor of sealing them.
double bareSealSeconds(const QByteArray& plaintext) {
    QByteArray out(plaintext.size() + 16, Qt::Uninitialized);
    const QByteArray nonce(12, '\x01');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const double seconds = secondsOf([&] {
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(session().key.constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData()));
        EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          int(plaintext.size()));
        EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
        benchmark::DoNotOptimize(out.data());
    });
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
    for (int again = 0; again < 2; ++again)
        bare = std::min(bare, bareSealSeconds(bytes));
    double total = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakMeasure measure;
        total += secondsOf(
            [&] { benchmark::DoNotOptimize(fixture.store->encryptedFileData("xfer-bench", session())); });
        peak = std::max(peak, measure.extraMiB());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["fileMiB"] = double(bytes.size()) / (1 << 20);
    state.counters["peakExtraMiB"] = peak;
    state.counters["bareSealMs"] = bare * 1000;
    state.counters["ratioToBare"] = total / double(state.iterations()) / bare;
}
BENCHMARK(encryptedFileData)->Unit(benchmark::kMillisecond)->UseRealTime();

// The start of a store whose manifest holds 200 image messages, each read as its preview.
void loadWithPreviews(benchmark::State& state) {
    Fixture fixture;
    const qsizetype previewSize = smallBenchmarkFixture() ? 4096 : 200 * 1024;
    const QByteArray image = Crypto::randomBytes(previewSize);
    QJsonArray entries;
    for (int index = 0; index < MacTransferStore::messageLimit; ++index) {
        const QString id = QStringLiteral("m%1").arg(index);
        writeBytes(fixture.folder.path() + "/Transfer/Files/" + id + "/image.png", image);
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

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
