/*
 * Measures how fast a room's stored history of sealed texts comes in, at three depths: through the
 * sync coordinator alone, through the whole app model, and as bare opening and decoding. All three
 * use the one set of messages from sealedHistory; the first two load it into a test relay before
 * connecting. Each run of those two starts the connection with the clock paused, waits for the
 * connection generation to move, then times an event loop that a callback or signal stops once the
 * history is in.
 */
#include "BenchSupport.h"
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "support/SqliteFile.h"
#include "support/SyncSettings.h"
#include "support/TemporaryHome.h"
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
    // Sealed on the first call and shared by the benchmarks, so none of them times the sealing.
    // The sizes take turns: 500 messages hold 125 of each, about 5.55 million characters, nearly
    // all of them in the longest texts.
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
    qint64 clips = 0;
    {
        ClipboardSyncCoordinatorSettings settings;
        settings.relayURL = relay.baseURL();
        ClipboardSyncCoordinator coordinator(QStringLiteral("BENCH-HOST"), true, settings);
        coordinator.onRemoteClip = [&clips](ClipboardClip) { ++clips; };
        QEventLoop loop;
        coordinator.onCursorChange = [&loop](qint64 cursor) {
            // The run ends when the cursor equals the number of messages, 500 in the full fixture.
            // That holds only while the relay numbers a room's messages from 1 without gaps.
            if (cursor == historySize())
                loop.quit();
        };
        for (auto _ : state) {
            state.PauseTiming();
            const qint64 generation = coordinator.connectionGeneration();
            coordinator.start(syncCode, std::nullopt);
            // The generation was read before start, so a higher one belongs to this run's
            // connection and not to the one before.
            TestSupport::waitUntil([&] { return coordinator.connectionGeneration() > generation; });
            state.ResumeTiming();
            loop.exec();
        }
    }
    TestSupport::finishBackgroundWork();
    // The total is divided by the number of iterations: 1500 clips over 3 runs show as 500.
    // Another figure than the history size means clips were lost or handed up twice.
    state.counters["clips"] = benchmark::Counter(double(clips), benchmark::Counter::kAvgIterations);
}
BENCHMARK(inboundHistory)->Unit(benchmark::kMillisecond);

// The same history through the model: each clip checked against the history, saved sealed, the list
// reloaded and the clip copied to the clipboard.
void inboundHistoryThroughTheModel(benchmark::State& state) {
    TestRelay relay;
    for (const WireMessage& message : sealedHistory())
        relay.addMessage(session().roomID, message);
    // Keep this ahead of the keychain, defaults and database work below, which writes and deletes
    // entries.
    TestSupport::TemporaryHome home;
    const QString account = QString::fromLatin1(Keychain::syncCodeAccount);
    // The model is given no sync code, and applySyncCode takes none, so the code has to be stored
    // beforehand.
    saveKeychainString(syncCode, account);
    UserDefaults defaults = UserDefaults::standard();
    defaults.setBool(ClipboardAppModel::cloudSyncEnabledKey, true);
    defaults.setBool(ClipboardAppModel::hasMigratedToPersistentVaultKey, true);
    qint64 clips = 0;
    {
        auto model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")},
                                                         TestSupport::syncSettings(relay));
        QEventLoop loop;
        // The loop is also the context object, so the connection ends with it, before the model is
        // destroyed.
        QObject::connect(model.get(), &ClipboardAppModel::clipsChanged, &loop, [&] {
            if (model->clips().size() >= historySize())
                loop.quit();
        });
        for (auto _ : state) {
            state.PauseTiming();
            // From an empty history and no cursor, so every message is new again.
            SqliteFile(ClipboardHistoryStore::defaultDatabasePath())
                .execute(QStringLiteral("DELETE FROM clips"));
            // The rows were deleted behind the model's back. Without this reload its list would
            // still hold the last run's 500 clips, and the first clipsChanged would stop the loop
            // at once.
            model->reloadClips();
            defaults.remove(ClipboardAppModel::cloudHistoryCursorKey);
            const qint64 generation = model->sync().connectionGeneration();
            model->applySyncCode();
            TestSupport::waitUntil([&] { return model->sync().connectionGeneration() > generation; });
            state.ResumeTiming();
            loop.exec();
            clips += model->clips().size();
        }
    }
    // The model is already destroyed here, as the block above has ended, so the code is not taken
    // away while it is in use.
    deleteKeychainItem(account);
    TestSupport::finishBackgroundWork();
    state.counters["clips"] = benchmark::Counter(double(clips), benchmark::Counter::kAvgIterations);
}
BENCHMARK(inboundHistoryThroughTheModel)->Unit(benchmark::kMillisecond);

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
