#include "BenchSupport.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "sync/ClipboardSyncCoordinator.h"

#include <QEventLoop>
#include <QUuid>
#include <benchmark/benchmark.h>

namespace {

const QString syncCode = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
const QString phone = QStringLiteral("A1B2C3D4-PHONE");

int historySize() {
    return smallBenchmarkFixture() ? 50 : 500;
}

const RoomSession& session() {
    static const RoomSession derived = RoomCrypto::deriveSession(syncCode);
    return derived;
}

// Texts of mixed sizes, from a short word to a long document, as a phone's history holds them.
QList<WireMessage> sealedHistory() {
    static const QList<WireMessage> messages = [] {
        QList<WireMessage> sealed;
        const qsizetype sizes[] = {24, 400, 4'000, 40'000};
        for (int index = 0; index < historySize(); ++index) {
            const QString text = QString(sizes[index % 4], QChar(u'a' + index % 26));
            const TextPayload payload{text, phone, QStringLiteral("Bench Phone")};
            sealed.append(WireMessage{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                      1'717'171'717'171, QStringLiteral("text"),
                                      RoomCrypto::sealPayload(WireJson::encode(payload), session().key)});
        }
        return sealed;
    }();
    return messages;
}

// From opening the room to the completion of its history of sealed texts, every one opened and
// handed up as a clip. The derivation before it is not timed.
void inboundHistory(benchmark::State& state) {
    TestRelay relay;
    for (const WireMessage& message : sealedHistory())
        relay.addMessage(session().roomID, message);
    ClipboardSyncCoordinatorSettings settings;
    settings.relayURL = relay.baseURL();
    ClipboardSyncCoordinator coordinator(QStringLiteral("BENCH-HOST"), true, settings);
    qint64 clips = 0;
    coordinator.onRemoteClip = [&clips](ClipboardClip) { ++clips; };
    QEventLoop loop;
    coordinator.onCursorChange = [&loop](qint64 cursor) {
        if (cursor == historySize())
            loop.quit();
    };
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 generation = coordinator.connectionGeneration();
        coordinator.start(syncCode, std::nullopt);
        TestSupport::waitUntil([&] { return coordinator.connectionGeneration() > generation; });
        state.ResumeTiming();
        loop.exec();
    }
    state.counters["clips"] = benchmark::Counter(double(clips), benchmark::Counter::kAvgIterations);
}
BENCHMARK(inboundHistory)->Unit(benchmark::kMillisecond);

// The floor: opening and decoding the same payloads bare.
void openPayloadsBare(benchmark::State& state) {
    const QList<WireMessage> messages = sealedHistory();
    for (auto _ : state) {
        for (const WireMessage& message : messages)
            benchmark::DoNotOptimize(
                WireJson::decode<TextPayload>(RoomCrypto::openPayload(message.enc, session().key)));
    }
}
BENCHMARK(openPayloadsBare)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
