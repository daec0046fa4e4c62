/*
 * Times how long ClipboardSyncCoordinator takes to flush a batch of pending clips, beside the bare
 * cost of sealing payloads of the same make. The clips live in a local map that the coordinator
 * reads through its callbacks; its synced callback marks the clip there and counts it, and the
 * last one stops the event loop in which the timed run waits. Between runs the clips go back to
 * pending and the count to zero with the clock paused. Both benchmarks take the same arguments, so
 * their rows can be set side by side.
 */
#include "BenchSupport.h"
#include "platform/Crypto.h"
#include "relay/RoomConnection.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "sync/ClipboardSyncCoordinator.h"

#include <QEventLoop>
#include <QMap>
#include <benchmark/benchmark.h>

namespace {

const QString syncCode = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
const QString host = QStringLiteral("BENCH-HOST");

int clipCount() {
    return smallBenchmarkFixture() ? 100 : 1000;
}

const RoomSession& session() {
    // Kept after the first call, so the key derivation is paid once per process.
    static const RoomSession derived = RoomCrypto::deriveSession(syncCode);
    return derived;
}

// Mostly texts of a few sizes; with imageEvery, every such clip a 64 KB image instead.
QList<ClipboardClip> makePendingClips(int imageEvery) {
    QList<ClipboardClip> made;
    const qsizetype sizes[] = {40, 400, 4'000};
    for (int index = 0; index < clipCount(); ++index) {
        ClipboardClip clip;
        clip.id = QUuid::createUuid();
        clip.syncState = ClipboardSyncState::pending;
        // The test against zero comes first, as index % 0 would be undefined. With 20, the images
        // fall at index 19, 39 and so on: 50 among 1000 clips, 5 among 100.
        if (imageEvery > 0 && index % imageEvery == imageEvery - 1) {
            clip.kind = ClipboardClipKind::image;
            clip.data = Crypto::randomBytes(64 * 1024);
            clip.mimeType = QStringLiteral("image/png");
        } else {
            clip.kind = ClipboardClipKind::text;
            clip.text = QString(sizes[index % 3], QChar(u'a' + index % 26));
        }
        made.append(clip);
    }
    return made;
}

// Every pending clip sent and acknowledged through the test relay on 127.0.0.1, images uploaded
// to its file server first. The phone in the room only makes the relay count a cloud peer. The
// argument: every how many clips one is an image (0: texts only).
void flushPendingClips(benchmark::State& state) {
    const QList<ClipboardClip> clips = makePendingClips(int(state.range(0)));
    TestRelay relay;
    relay.behaviour().announcePeers = true;
    ClipboardSyncCoordinatorSettings settings;
    settings.relayURL = relay.baseURL();
    ClipboardSyncCoordinator coordinator(host, true, settings);
    QMap<QUuid, ClipboardClip> store;
    QList<QUuid> order;
    for (const ClipboardClip& clip : clips) {
        store.insert(clip.id, clip);
        order.append(clip.id);
    }
    // The list holds the same ids throughout; only syncState in store tells a sent clip from a
    // waiting one.
    coordinator.pendingClips = [&order] { return order; };
    coordinator.clipByIDProvider = [&store](QUuid id) { return std::optional(store.value(id)); };
    int synced = 0;
    QEventLoop loop;
    coordinator.onClipSynced = [&](QUuid id) {
        store[id].syncState = ClipboardSyncState::synced;
        // Counts callbacks, not distinct ids, so it relies on one callback per clip in a run. The
        // last has to come while loop.exec() runs, since a quit given to a loop that is not
        // running is lost.
        if (++synced == clipCount())
            loop.quit();
    };
    coordinator.start(syncCode, std::nullopt);
    // Done ahead of the timed loop, so reaching the relay is not part of the first run.
    TestSupport::waitUntil([&] { return coordinator.isSignalingConnected(); }, std::chrono::seconds(30));
    RoomConnection phone;
    for (auto _ : state) {
        state.PauseTiming();
        synced = 0;
        for (ClipboardClip& clip : store)
            clip.syncState = ClipboardSyncState::pending;
        state.ResumeTiming();
        if (!phone.isConnected()) {
            // The first run starts with the phone's arrival, as a flush does.
            phone.connect(session().roomID, std::nullopt, QStringLiteral("BENCH-PHONE"),
                          QStringLiteral("phone"), QStringLiteral("cloud"), true,
                          relay.roomURL(session().roomID));
        } else {
            coordinator.requestFlush();
        }
        loop.exec();
    }
    state.counters["clips"] = clipCount();
}
BENCHMARK(flushPendingClips)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

// The floor: sealing the same payloads and image bodies bare.
void sealPayloadsBare(benchmark::State& state) {
    const QList<ClipboardClip> clips = makePendingClips(int(state.range(0)));
    for (auto _ : state) {
        for (const ClipboardClip& clip : clips) {
            // makePendingClips sets either text or data, so a clip without text has data to read
            // below.
            if (clip.text) {
                benchmark::DoNotOptimize(RoomCrypto::sealPayload(
                    WireJson::encode(TextPayload{*clip.text, host, QStringLiteral("Bench")}), session().key));
            } else {
                // An image costs two seals: its 64 KB body, then the metadata, which carries the
                // IV of that first seal.
                const RoomCrypto::SealedBytes body =
                    RoomCrypto::encrypt(*clip.data, std::nullopt, session().key);
                const FileMetadata metadata{QStringLiteral("Clipboard Image.png"),
                                            clip.data->size(),
                                            QStringLiteral("image/png"),
                                            body.iv,
                                            host,
                                            QStringLiteral("Bench")};
                benchmark::DoNotOptimize(RoomCrypto::sealPayload(WireJson::encode(metadata), session().key));
            }
        }
    }
}
BENCHMARK(sealPayloadsBare)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
