#include "BenchSupport.h"
#include "history/LocalDataCipher.h"
#include "platform/Crypto.h"
#include "relay/RoomCrypto.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

const QString syncCode = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");

// The largest file a clip may carry (90 MiB); CI seals a small one so the run stays short.
qsizetype fileSize() {
    return smallBenchmarkFixture() ? qsizetype(1) << 20 : qsizetype(94'371'840);
}

const QByteArray& fileBytes() {
    static const QByteArray bytes = Crypto::randomBytes(fileSize());
    return bytes;
}

const QByteArray& roomKey() {
    static const QByteArray key = Crypto::randomBytes(32);
    return key;
}

void deriveSession(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RoomCrypto::deriveSession(syncCode));
}
BENCHMARK(deriveSession)->Unit(benchmark::kMillisecond);

// The same work straight through OpenSSL: the floor that the derivation is measured against.
void opensslPbkdf2Twice(benchmark::State& state) {
    const QByteArray password = syncCode.toUtf8();
    unsigned char out[32];
    for (auto _ : state) {
        for (const char* salt : {"pellaro-key-v1", "pellaro-room-v1"}) {
            PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char*>(salt), int(qstrlen(salt)),
                              RoomCrypto::pbkdf2Rounds, EVP_sha256(), sizeof out, out);
            benchmark::DoNotOptimize(out);
        }
    }
}
BENCHMARK(opensslPbkdf2Twice)->Unit(benchmark::kMillisecond);

void sealFile(benchmark::State& state) {
    const QString iv = RoomCrypto::lanIV(QStringLiteral("xfer:bench:1"), roomKey());
    for (auto _ : state)
        benchmark::DoNotOptimize(RoomCrypto::encrypt(fileBytes(), iv, roomKey()));
    state.SetBytesProcessed(state.iterations() * fileBytes().size());
}
BENCHMARK(sealFile)->Unit(benchmark::kMillisecond);

void openFile(benchmark::State& state) {
    const QString iv = RoomCrypto::lanIV(QStringLiteral("xfer:bench:1"), roomKey());
    const QByteArray sealed = RoomCrypto::encrypt(fileBytes(), iv, roomKey()).sealed;
    for (auto _ : state)
        benchmark::DoNotOptimize(RoomCrypto::decryptBytes(iv, sealed, roomKey()));
    state.SetBytesProcessed(state.iterations() * fileBytes().size());
}
BENCHMARK(openFile)->Unit(benchmark::kMillisecond);

// One bare AES-256-GCM pass over the same bytes, into a buffer made once or, as every seal returns a
// new one, into a fresh buffer each time (the first write of each page costs the kernel a fault).
void opensslAesGcm(benchmark::State& state, bool freshBuffer) {
    const QByteArray& plaintext = fileBytes();
    QByteArray reused(plaintext.size() + 16, Qt::Uninitialized);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        QByteArray fresh = freshBuffer ? QByteArray(plaintext.size() + 16, Qt::Uninitialized) : QByteArray();
        QByteArray& out = freshBuffer ? fresh : reused;
        bareAesGcmPass(context, roomKey(), plaintext, out);
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}

void opensslAesGcmPass(benchmark::State& state) {
    opensslAesGcm(state, false);
}
BENCHMARK(opensslAesGcmPass)->Unit(benchmark::kMillisecond);

// The reference a seal is measured against. Goal: sealFile and openFile within 1.3 x of this.
void opensslAesGcmPassFreshBuffer(benchmark::State& state) {
    opensslAesGcm(state, true);
}
BENCHMARK(opensslAesGcmPassFreshBuffer)->Unit(benchmark::kMillisecond);

// The history's own box of the same bytes (JSON, base64, seal in place), and its opening.
void localSealFile(benchmark::State& state) {
    const LocalDataCipher cipher(roomKey());
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.seal(std::nullopt, fileBytes()));
    state.SetBytesProcessed(state.iterations() * fileBytes().size());
}
BENCHMARK(localSealFile)->Unit(benchmark::kMillisecond);

void localOpenFile(benchmark::State& state) {
    const LocalDataCipher cipher(roomKey());
    const std::optional<QByteArray> box = cipher.seal(std::nullopt, fileBytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.open(box));
    state.SetBytesProcessed(state.iterations() * fileBytes().size());
}
BENCHMARK(localOpenFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
