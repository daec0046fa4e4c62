#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "relay/RoomConnection.h"
#include "relay/RoomCrypto.h"
#include "relay/SyncCode.h"
#include "support/ClipFixtures.h"
#include "support/DefaultsFile.h"
#include "support/QtPrinting.h"
#include "support/SecretTool.h"
#include "support/SqliteFile.h"
#include "support/SyncSettings.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "sync/ClipboardSyncCoordinator.h"
#include "sync/LanPhone.h"
#include "transfer/MacTransferStore.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// The model's sync code, its cloud-sync switch and what it does with clips from other devices, over
// a home of each test's own, the real history store and the session's keyring.

namespace {

using TestSupport::storedDefaults;
using TestSupport::writeDefaults;

using State = ClipboardSyncState;
using TestSupport::textClip;
using TestSupport::withSyncState;

const QString kCode = QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE");
const QString kOtherCode = QStringLiteral("PO1-11111-22222-33333-44444-55555");
constexpr qint64 kCursor = 42;

QString account() {
    return QString::fromLatin1(Keychain::syncCodeAccount);
}

std::optional<QString> keyringCode() {
    const std::optional<QByteArray> bytes = SecretTool::lookup(account());
    return bytes ? std::make_optional(QString::fromUtf8(*bytes)) : std::nullopt;
}

// One clip in each state, oldest first: pending, synced, remote, localOnly.
QList<ClipboardClip> seedOneClipPerState() {
    QList<ClipboardClip> clips;
    ClipboardHistoryStore store;
    int index = 0;
    for (const State state : {State::pending, State::synced, State::remote, State::localOnly}) {
        ClipboardClip clip = withSyncState(textClip(QStringLiteral("clip %1").arg(index)), state);
        clip.createdAt = Timestamp::fromSecondsSince1970(1'000 + index++);
        store.save(clip);
        clips.append(clip);
    }
    return clips;
}

QList<State> statesOf(ClipboardAppModel& model, const QList<ClipboardClip>& seeded) {
    QList<State> states;
    for (const ClipboardClip& clip : seeded) {
        const std::optional<ClipboardClip> stored = model.history().clip(clip.id);
        EXPECT_TRUE(stored.has_value()) << "every clip stays on this machine";
        states.append(stored ? stored->syncState : State::localOnly);
    }
    return states;
}

class ClipboardAppModelSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        deleteKeychainItem(account());
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }
    void TearDown() override {
        deleteKeychainItem(account());
        TestSupport::finishBackgroundWork();
    }

    // A model started over a stored code, a cursor and one clip per state; the one-time re-marking of
    // a first start with sync on is behind it.
    std::unique_ptr<ClipboardAppModel> makeModel(bool syncOn,
                                                 const std::optional<QString>& storedCode = kCode) {
        if (storedCode) {
            EXPECT_TRUE(saveKeychainString(*storedCode, account()));
        }
        writeDefaults({{ClipboardAppModel::cloudSyncEnabledKey, syncOn},
                       {ClipboardAppModel::cloudHistoryCursorKey, kCursor},
                       {ClipboardAppModel::hasMigratedToPersistentVaultKey, true}});
        seeded = seedOneClipPerState();
        return std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")},
                                                   TestSupport::syncSettings(relay));
    }

    // The joins the relay received, as "room:cursor" ("-" without a cursor), in order.
    QStringList joins() const {
        QStringList result;
        for (const QJsonObject& frame : relay.receivedFrames(QStringLiteral("join"))) {
            const QJsonValue cursor = frame.value(QStringLiteral("cursor"));
            result.append(frame.value(QStringLiteral("roomId")).toString() + QLatin1Char(':') +
                          (cursor.isUndefined() ? QStringLiteral("-") : QString::number(cursor.toInteger())));
        }
        return result;
    }

    static QString roomOf(const QString& code) { return RoomCrypto::deriveSession(code).roomID; }

    TestRelay relay;
    TestSupport::TemporaryHome home;
    QList<ClipboardClip> seeded;
};

TEST_F(ClipboardAppModelSyncTest, ApplyingACode) {
    struct Case {
        const char* name;
        bool syncOn;
        QString typed;
        // The keyring's item afterwards; none when it is gone.
        std::optional<QString> stored;
        bool cursorKept;
        QList<State> states;
    };
    const QList<State> syncOnStart = {State::pending, State::synced, State::remote, State::localOnly};
    const QList<State> syncOffStart = {State::localOnly, State::synced, State::remote, State::localOnly};
    const QList<Case> cases = {
        {"same code, sync on", true, kCode, kCode, true, syncOnStart},
        {"same code typed in lower case with blanks", true,
         QStringLiteral("  po1 aaaaa-bbbbb ccccc-ddddd-eeeee\n"), kCode, true, syncOnStart},
        // Everything of this machine goes to the new room; what the old room held stays here.
        {"changed code, sync on",
         true,
         kOtherCode,
         kOtherCode,
         false,
         {State::pending, State::pending, State::localOnly, State::pending}},
        {"changed code, sync off",
         false,
         kOtherCode,
         kOtherCode,
         false,
         {State::localOnly, State::localOnly, State::localOnly, State::localOnly}},
        {"same code, sync off", false, kCode, kCode, true, syncOffStart},
        {"hand-typed code, sync off",
         false,
         QStringLiteral("  my own words \t"),
         QStringLiteral("my own words"),
         false,
         {State::localOnly, State::localOnly, State::localOnly, State::localOnly}},
        {"empty code, sync on", true, QString(), std::nullopt, false, syncOnStart},
        {"blank code, sync off", false, QStringLiteral(" \n "), std::nullopt, false, syncOffStart},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        TestSupport::TemporaryHome caseHome;
        deleteKeychainItem(account());
        auto model = makeModel(entry.syncOn);

        model->setSyncCode(entry.typed);
        model->applySyncCode();

        EXPECT_EQ(model->syncCode(), entry.stored.value_or(QString()));
        EXPECT_EQ(keyringCode(), entry.stored);
        EXPECT_EQ(storedDefaults().contains(ClipboardAppModel::cloudHistoryCursorKey), entry.cursorKept);
        EXPECT_EQ(statesOf(*model, seeded), entry.states);
        EXPECT_EQ(model->alertMessage(), std::nullopt);
    }
}

TEST_F(ClipboardAppModelSyncTest, PairingURLAndHandTypedFlag) {
    auto model = makeModel(false, std::nullopt);
    struct Case {
        QString code;
        std::optional<QUrl> url;
        bool legacy;
    };
    const QList<Case> cases = {
        {kCode, QUrl(QStringLiteral("pellaro://vault#") + kCode), false},
        // Valid in another spelling, but the URL carries the code as stored.
        {QStringLiteral("po1-aaaaa-bbbbb-ccccc-ddddd-eeeee"),
         QUrl(QStringLiteral("pellaro://vault#po1-aaaaa-bbbbb-ccccc-ddddd-eeeee")), false},
        {QStringLiteral("my own words"), std::nullopt, true},
        {QString(), std::nullopt, false},
    };
    for (const Case& entry : cases) {
        model->setSyncCode(entry.code);
        EXPECT_EQ(model->pairingURL(), entry.url) << entry.code.toStdString();
        EXPECT_EQ(model->hasLegacySyncCode(), entry.legacy) << entry.code.toStdString();
    }
}

TEST_F(ClipboardAppModelSyncTest, TurningSyncOnAndOff) {
    struct Case {
        const char* name;
        std::optional<QString> storedCode;
        QList<State> whenOn;
        bool cursorKept;
    };
    const QList<Case> cases = {
        {"stored code", kCode, {State::pending, State::synced, State::remote, State::pending}, true},
        // A generated code is a new room: what an earlier room held stays here.
        {"no code", std::nullopt, {State::pending, State::pending, State::localOnly, State::pending}, false},
        // Blanks are a code, if not a usable one: nothing is generated.
        {"blank code",
         QStringLiteral("   "),
         {State::pending, State::synced, State::remote, State::pending},
         true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        TestSupport::TemporaryHome caseHome;
        deleteKeychainItem(account());
        auto model = makeModel(false, entry.storedCode);

        model->setCloudSyncEnabled(true);
        EXPECT_TRUE(model->cloudSyncEnabled());
        EXPECT_EQ(storedDefaults().value(ClipboardAppModel::cloudSyncEnabledKey), QJsonValue(true));
        EXPECT_EQ(statesOf(*model, seeded), entry.whenOn);
        EXPECT_EQ(storedDefaults().contains(ClipboardAppModel::cloudHistoryCursorKey), entry.cursorKept);
        if (entry.storedCode) {
            EXPECT_EQ(model->syncCode(), *entry.storedCode);
        } else {
            EXPECT_TRUE(normalizeSyncCode(model->syncCode()) == model->syncCode()) << "a canonical new code";
            EXPECT_EQ(keyringCode(), model->syncCode());
        }
        EXPECT_EQ(keyringCode(), model->syncCode());

        // Off again: pending goes back to localOnly, whatever synced or became remote stays.
        ASSERT_NO_FATAL_FAILURE(model->history().updateSyncState(seeded[0].id, State::synced));
        model->setCloudSyncEnabled(false);
        EXPECT_FALSE(model->cloudSyncEnabled());
        EXPECT_EQ(storedDefaults().value(ClipboardAppModel::cloudSyncEnabledKey), QJsonValue(false));
        QList<State> whenOff = entry.whenOn;
        whenOff[0] = State::synced;
        for (State& state : whenOff) {
            if (state == State::pending)
                state = State::localOnly;
        }
        EXPECT_EQ(statesOf(*model, seeded), whenOff);
        EXPECT_EQ(model->alertMessage(), std::nullopt);
    }
}

TEST_F(ClipboardAppModelSyncTest, ARemoteClipIsStoredOnlyWhenNew) {
    auto model = makeModel(true);
    const ClipboardClip fresh = withSyncState(textClip(QStringLiteral("from the phone")), State::remote);
    ClipboardClip sameContentAsPending = withSyncState(textClip(seeded[0].text.value()), State::remote);
    ClipboardClip deletedHere = withSyncState(textClip(QStringLiteral("deleted here")), State::remote);
    model->history().save(deletedHere);
    model->history().deleteClip(deletedHere.id);

    model->handleRemoteClip(sameContentAsPending);
    model->handleRemoteClip(deletedHere);
    EXPECT_EQ(model->history().clip(sameContentAsPending.id), std::nullopt);
    EXPECT_EQ(model->history().clip(deletedHere.id), std::nullopt);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    model->handleRemoteClip(fresh);
    EXPECT_EQ(model->history().clip(fresh.id), fresh);
    EXPECT_EQ(model->clips().first().id, fresh.id);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fresh.text.value());

    // Stored, but left off the clipboard.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    model->setAutomaticallyCopyRemote(false);
    const ClipboardClip quiet = withSyncState(textClip(QStringLiteral("quietly")), State::remote);
    model->handleRemoteClip(quiet);
    EXPECT_EQ(model->history().clip(quiet.id), quiet);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    // Nothing is taken while sync is off.
    model->setCloudSyncEnabled(false);
    const ClipboardClip late = withSyncState(textClip(QStringLiteral("too late")), State::remote);
    model->handleRemoteClip(late);
    EXPECT_EQ(model->history().clip(late.id), std::nullopt);
    EXPECT_EQ(model->alertMessage(), std::nullopt);
}

TEST_F(ClipboardAppModelSyncTest, CopyingASyncedClipAgainLeavesATombstoneForTheRoom) {
    auto model = makeModel(true);
    // The synced clip copied again: the new copy goes as pending, the old one as a deletion.
    ClipboardClip again = textClip(seeded[1].text.value());
    model->handleCapturedClip(again);
    EXPECT_EQ(model->history().clip(seeded[1].id), std::nullopt);
    EXPECT_EQ(model->history().pendingDeletionIDs(), QList{seeded[1].id});
    EXPECT_EQ(model->history().clip(again.id)->syncState, State::pending);

    // A pending one needs none: the room never had it.
    model->handleCapturedClip(textClip(seeded[0].text.value()));
    EXPECT_EQ(model->history().pendingDeletionIDs(), QList{seeded[1].id});
}

TEST_F(ClipboardAppModelSyncTest, SyncStartsWithTheAppliedCodeAndTheCursorItKeeps) {
    const QString roomA = roomOf(kCode);
    const QString roomB = roomOf(kOtherCode);
    // Started at launch with the stored code and cursor.
    auto model = makeModel(true);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->syncStatus() == ClipboardSyncCoordinator::Status::connected(); }));
    EXPECT_EQ(joins(), QStringList{roomA + ":42"});

    // The same code again: the same room, the cursor kept.
    model->setSyncCode(kCode);
    model->applySyncCode();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return joins().size() == 2; }));
    EXPECT_EQ(joins().last(), roomA + ":42");

    // Another code: a new room from its beginning.
    model->setSyncCode(kOtherCode);
    model->applySyncCode();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return joins().size() == 3; }));
    EXPECT_EQ(joins().last(), roomB + ":-");
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->syncStatus() == ClipboardSyncCoordinator::Status::connected(); }));

    // No code: sync stops and says so.
    model->setSyncCode(QString());
    model->applySyncCode();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->syncStatus() == ClipboardSyncCoordinator::Status::notConfigured(); }));
    EXPECT_EQ(joins().size(), 3);

    // Off and on again: the stored cursor (none after the change) goes with the start.
    model->setSyncCode(kOtherCode);
    model->applySyncCode();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return joins().size() == 4; }));
    model->setCloudSyncEnabled(false);
    EXPECT_EQ(model->syncStatus(), ClipboardSyncCoordinator::Status::notConfigured());
    model->sync().onCursorChange(77);
    model->setCloudSyncEnabled(true);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return joins().size() == 5; }));
    EXPECT_EQ(joins().last(), roomB + ":77");
}

TEST_F(ClipboardAppModelSyncTest, ReportsOfTheCoordinator) {
    // Each report with sync on and off: what becomes of the four seeded clips (none: deleted), and
    // the alert it shows.
    using Rows = QList<std::optional<State>>;
    using Report = std::function<void(ClipboardSyncCoordinator&, const QList<ClipboardClip>&)>;
    struct Case {
        const char* name;
        Report report;
        Rows whenOn;
        Rows whenOff;
        std::optional<QString> alert;
    };
    const Rows untouchedOn = {State::pending, State::synced, State::remote, State::localOnly};
    const Rows untouchedOff = {State::localOnly, State::synced, State::remote, State::localOnly};
    const QList<Case> cases = {
        {"synced",
         [](auto& sync, const auto& clips) { sync.onClipSynced(clips[0].id); },
         {State::synced, State::synced, State::remote, State::localOnly},
         untouchedOff,
         std::nullopt},
        {"rejected",
         [](auto& sync, const auto& clips) { sync.onClipRejected(clips[0].id, QStringLiteral("too large")); },
         {State::localOnly, State::synced, State::remote, State::localOnly},
         untouchedOff,
         QStringLiteral("too large")},
        {"remote delete",
         [](auto& sync, const auto& clips) { sync.onRemoteDelete(clips[1].id); },
         {State::pending, std::nullopt, State::remote, State::localOnly},
         untouchedOff,
         std::nullopt},
        {"empty snapshot",
         [](auto& sync, const auto&) { sync.onHistorySnapshot({}); },
         {State::pending, std::nullopt, std::nullopt, State::localOnly},
         untouchedOff,
         std::nullopt},
        {"actionable error",
         [](auto& sync, const auto&) { sync.onActionableError(QStringLiteral("PBKDF2 failed")); },
         untouchedOn, untouchedOff, QStringLiteral("PBKDF2 failed")},
    };
    for (const bool syncOn : {true, false}) {
        for (const Case& entry : cases) {
            SCOPED_TRACE(std::string(entry.name) + (syncOn ? " with sync on" : " with sync off"));
            TestSupport::TemporaryHome caseHome;
            auto model = makeModel(syncOn, std::nullopt);
            entry.report(model->sync(), seeded);
            Rows rows;
            for (const ClipboardClip& clip : seeded) {
                const std::optional<ClipboardClip> stored = model->history().clip(clip.id);
                rows.append(stored ? std::make_optional(stored->syncState) : std::nullopt);
            }
            EXPECT_EQ(rows, syncOn ? entry.whenOn : entry.whenOff);
            EXPECT_EQ(model->alertMessage(), entry.alert);
            // The list follows the store.
            EXPECT_EQ(model->clips(),
                      model->history().recentClips(QString(), ClipboardAppModel::clipListLimit));
        }
    }
}

TEST_F(ClipboardAppModelSyncTest, ARejectedClipWhoseUpdateFailsShowsTheStoreError) {
    auto model = makeModel(true, std::nullopt);
    SqliteFile database(ClipboardHistoryStore::defaultDatabasePath());
    database.execute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    model->sync().onClipRejected(seeded[0].id, QStringLiteral("too large"));
    ASSERT_TRUE(model->alertMessage().has_value());
    EXPECT_TRUE(model->alertMessage()->contains(QStringLiteral("refused")))
        << qPrintable(*model->alertMessage());
    EXPECT_EQ(model->history().clip(seeded[0].id)->syncState, State::pending);
}

TEST_F(ClipboardAppModelSyncTest, ProvidersAndReportsOnceTheModelIsGone) {
    auto model = makeModel(true, std::nullopt);
    model->history().deleteClip(seeded[1].id);
    model->reloadClips();
    ClipboardSyncCoordinator& sync = model->sync();

    // While the model lives: the store's pending ids and tombstones, the list for phones, a clip from
    // the list or, past it, from the store.
    EXPECT_EQ(sync.pendingClips(), QList{seeded[0].id});
    EXPECT_EQ(sync.pendingDeletions(), QList{seeded[1].id});
    EXPECT_EQ(sync.recentClipsProvider(), model->clips());
    EXPECT_EQ(sync.clipByIDProvider(seeded[2].id), model->history().clip(seeded[2].id));
    EXPECT_EQ(sync.clipByIDProvider(QUuid::createUuid()), std::nullopt);

    auto pendingClips = sync.pendingClips;
    auto pendingDeletions = sync.pendingDeletions;
    auto recentClips = sync.recentClipsProvider;
    auto clipByID = sync.clipByIDProvider;
    auto transferHistory = sync.transferHistoryProvider;
    auto transferFile = sync.transferFileDataProvider;
    auto remoteClip = sync.onRemoteClip;
    auto status = sync.onStatusChange;
    auto cursorChange = sync.onCursorChange;
    auto cursorReset = sync.onCursorReset;
    model.reset();

    const RoomSession session{QStringLiteral("room"), QByteArray(32, 'k')};
    EXPECT_TRUE(pendingClips().isEmpty());
    EXPECT_TRUE(pendingDeletions().isEmpty());
    EXPECT_TRUE(recentClips().isEmpty());
    EXPECT_EQ(clipByID(seeded[2].id), std::nullopt);
    EXPECT_TRUE(transferHistory(session).isEmpty());
    EXPECT_EQ(transferFile(QStringLiteral("xfer-1"), session), std::nullopt);
    remoteClip(withSyncState(textClip(QStringLiteral("late")), State::remote));
    status(ClipboardSyncCoordinator::Status::connected());
    // The cursor belongs to the settings and is kept whatever became of the model.
    cursorChange(99);
    EXPECT_EQ(storedDefaults().value(ClipboardAppModel::cloudHistoryCursorKey).toInteger(), 99);
    cursorReset();
    EXPECT_FALSE(storedDefaults().contains(ClipboardAppModel::cloudHistoryCursorKey));
}

TEST_F(ClipboardAppModelSyncTest, TheLANHistoryHoldsTheFirst200ClipsOfTheList) {
    {
        ClipboardHistoryStore store;
        for (int index = 0; index < 250; ++index) {
            ClipboardClip clip = textClip(QStringLiteral("clip %1").arg(index));
            clip.createdAt = Timestamp::fromSecondsSince1970(10'000 + index);
            clip.isPinned = index == 3;
            store.save(clip);
        }
    }
    auto model = makeModel(false, std::nullopt);
    const QList<ClipboardClip> recent = model->sync().recentClipsProvider();
    ASSERT_EQ(recent.size(), 200);
    EXPECT_EQ(recent, model->clips().first(200));
    EXPECT_EQ(recent.first().text, QStringLiteral("clip 3")) << "pinned first";
    EXPECT_EQ(recent[1].text, QStringLiteral("clip 249"));
}

TEST_F(ClipboardAppModelSyncTest, ASyncedClipCopiedAgainReachesTheRoomAsANewClipAndADeletion) {
    auto model = makeModel(true);
    const QString room = roomOf(kCode);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->sync().isSignalingConnected(); }));
    // Another device in the room, so the flush has someone to send to.
    RoomConnection peer;
    peer.connect(room, std::nullopt, QStringLiteral("PEER-DEVICE"), QStringLiteral("phone"),
                 QStringLiteral("cloud"), true, relay.roomURL(room));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->sync().remoteCloudPeerCount() > 0; }));
    // The pending clip goes first and is marked synced.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return model->history().clip(seeded[0].id)->syncState == State::synced; }));
    relay.clearReceived();

    const ClipboardClip again = textClip(seeded[1].text.value());
    model->handleCapturedClip(again);
    // The new clip and the deletion of the one it replaced, in that order, then both acknowledged.
    const auto frameIDs = [&] {
        QStringList ids;
        for (const TestRelay::ReceivedFrame& frame : relay.received()) {
            if (frame.type() == QStringLiteral("msg") || frame.type() == QStringLiteral("delete"))
                ids.append(frame.type() + QLatin1Char(' ') +
                           frame.frame->value(QStringLiteral("id")).toString());
        }
        return ids;
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return frameIDs().size() == 2; }))
        << frameIDs().join(", ").toStdString();
    EXPECT_EQ(frameIDs(), (QStringList{"msg " + uuidText(again.id), "delete " + uuidText(seeded[1].id)}));
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return model->history().clip(again.id)->syncState == State::synced &&
               model->history().pendingDeletionIDs().isEmpty();
    }));

    // Deleting it sends its deletion too.
    model->deleteClip(*model->history().clip(again.id));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return frameIDs().size() == 3; }));
    EXPECT_EQ(frameIDs().last(), "delete " + uuidText(again.id));
    EXPECT_EQ(model->alertMessage(), std::nullopt);
}

} // namespace
