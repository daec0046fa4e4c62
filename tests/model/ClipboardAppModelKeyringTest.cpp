/*
 * Drives a complete ClipboardAppModel and checks what it leaves behind in its list, the settings
 * file, the SQLite history, the keyring and the autostart entry. Most tests seed a store or
 * settings first, start a model, act on it, and then read the result through a second path such as
 * SqliteFile or storedDefaults. Restarts are played by destroying the model and making another
 * over the same home, so the old one has to be reset before its settings are edited. Work that the
 * model finishes in the event loop is awaited with waitUntil.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "history/ClipboardMonitor.h"
#include "history/ClipboardNotifications.h"
#include "platform/Keychain.h"
#include "platform/LoginItem.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "support/DefaultsFile.h"
#include "support/DesktopEntryFiles.h"
#include "support/QtPrinting.h"
#include "support/SqliteFile.h"
#include "support/SyncSettings.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

// The model over a home of each test's own, with the real history store (its key in the session's
// keyring) and Qt's in-process clipboard of the offscreen platform.

namespace {

using TestSupport::storedDefaults;
using TestSupport::writeDefaults;

using State = ClipboardSyncState;

// Seconds in a day, to turn an age in days into the seconds that addingSeconds takes.
constexpr double kDay = 86'400;

// Makes a text clip that is not stored yet. The id is new on each call while the fingerprint
// follows from the kind and text, so two calls with the same text give different clips that count
// as the same content. An age of 0.5 sets both times 43,200 seconds back.
ClipboardClip makeClip(const QString& text, State state = State::localOnly, bool pinned = false,
                       double ageInDays = 0) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::now().addingSeconds(-ageInDays * kDay);
    clip.updatedAt = clip.createdAt;
    clip.kind = ClipboardClipKind::text;
    clip.text = text;
    clip.sourceBundleID = QStringLiteral("org.example.Editor");
    clip.sourceAppName = QStringLiteral("Editor");
    clip.sourceDevice = QStringLiteral("Test Machine");
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, std::nullopt, std::nullopt);
    clip.isPinned = pinned;
    clip.syncState = state;
    return clip;
}

QString databasePath() {
    return ClipboardHistoryStore::defaultDatabasePath();
}

// Clips put into the history before the model opens it.
void seedHistory(const QList<ClipboardClip>& clips) {
    // The store lives only for this call, so it is closed again before the test starts its model
    // on the same database.
    ClipboardHistoryStore store;
    for (const ClipboardClip& clip : clips)
        store.save(clip);
}

// Keeps the order of the list, so a comparison checks the sorting along with the states.
QList<State> statesOf(const QList<ClipboardClip>& clips) {
    QList<State> states;
    for (const ClipboardClip& clip : clips)
        states.append(clip.syncState);
    return states;
}

// A clip without text yields an empty string instead of being skipped, so positions still match
// those in the list.
QStringList textsOf(const QList<ClipboardClip>& clips) {
    QStringList texts;
    for (const ClipboardClip& clip : clips)
        texts.append(clip.text.value_or(QString()));
    return texts;
}

// Every post of one notification, in order.
class NotificationLog final {
public:
    // Records only what is posted after construction, so a test that wants the announcements of a
    // start must create the log before the model. The callback holds a pointer to this object,
    // which therefore has to stay where it is; the QObject member already rules out copying.
    explicit NotificationLog(const QString& name) {
        NotificationCenter::defaultCenter()->addObserver(
            name, &m_context, [this](const QVariant& object) { posts.append(object); });
    }
    QVariantList posts;

private:
    QObject m_context;
};

// Gives each test its own home and relay. The keyring and the clipboard outlive a single test, so
// they are reset by hand around it.
class ClipboardAppModelTest : public ::testing::Test {
protected:
    // A sync code left in the keyring by an earlier test would change how a start treats stored
    // clips, and old clipboard contents could be taken for a new copy.
    void SetUp() override {
        deleteKeychainItem(QString::fromLatin1(Keychain::syncCodeAccount));
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }
    // Runs after the test's local model is gone but before the relay and the home are destroyed,
    // so background work ends while what it may still use exists.
    void TearDown() override {
        deleteKeychainItem(QString::fromLatin1(Keychain::syncCodeAccount));
        TestSupport::finishBackgroundWork();
    }

    // Returns an owning pointer so that a test can end the model with reset() and start the next
    // one. Writing model = makeModel() without that reset would build the new model while the old
    // one is still alive.
    std::unique_ptr<ClipboardAppModel> makeModel(const QStringList& arguments = {QStringLiteral("pellaro")}) {
        return std::make_unique<ClipboardAppModel>(arguments, TestSupport::syncSettings(relay));
    }

    // Declared before the home, hence created before it and destroyed after it.
    TestRelay relay;
    TestSupport::TemporaryHome home;
};

TEST_F(ClipboardAppModelTest, FirstStartUsesTheDefaultsAndStoresADeviceIdentifier) {
    // Created ahead of the model, because the announcement checked further down belongs to its
    // start.
    NotificationLog captureState(NotificationName::captureStateChanged);
    auto model = makeModel();

    EXPECT_TRUE(model->showingOnboarding());
    EXPECT_FALSE(model->isPaused());
    EXPECT_FALSE(model->cloudSyncEnabled());
    EXPECT_TRUE(model->automaticallyCopyRemote());
    EXPECT_EQ(model->retentionDays(), 30);
    EXPECT_EQ(model->maximumHistoryCount(), 5000);
    EXPECT_TRUE(model->excludedBundleIDs().isEmpty());
    EXPECT_TRUE(model->clips().isEmpty());
    EXPECT_EQ(model->syncStatus(), ClipboardSyncCoordinator::Status::notConfigured());
    // What the coordinator knows at once: this computer's addresses, no port yet.
    EXPECT_EQ(model->localServerInfo(), model->sync().localServerInfo());
    EXPECT_FALSE(model->launchAtLoginEnabled());
    EXPECT_EQ(model->alertMessage(), std::nullopt);
    EXPECT_TRUE(model->syncCode().isEmpty());
    EXPECT_EQ(&ClipboardAppModel::shared(), model.get());

    // Written at once: the device identifier, and the pause state by its observer.
    const QJsonObject stored = storedDefaults();
    // The stored text must parse as a UUID, and writing it out again must give the same form the
    // model reports, so the comparison also pins the spelling.
    const std::optional<QUuid> deviceID = parseUuidText(stored.value(QStringLiteral("deviceID")).toString());
    ASSERT_TRUE(deviceID.has_value());
    EXPECT_EQ(model->deviceID(), uuidText(*deviceID));
    EXPECT_EQ(stored.value(QStringLiteral("isCapturePaused")), QJsonValue(false));
    EXPECT_TRUE(QFile::exists(databasePath()));

    ASSERT_TRUE(TestSupport::waitUntil([&] { return !captureState.posts.isEmpty(); }));
    EXPECT_EQ(captureState.posts, QVariantList{QVariant(false)});

    // The next start keeps the identifier, whatever form it has.
    model.reset();
    // Starts from what is stored and replaces one key, so the second start differs from the first
    // in the identifier alone.
    QJsonObject values = storedDefaults();
    values.insert(QStringLiteral("deviceID"), QStringLiteral("my-old-mac"));
    writeDefaults(values);
    model = makeModel();
    EXPECT_EQ(model->deviceID(), QStringLiteral("my-old-mac"));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("deviceID")), QJsonValue(QStringLiteral("my-old-mac")));
}

// One row of the settings table: a value put under a key, and what a model started on it must
// report. The reader returns a QVariant so that numbers, flags and lists can share one comparison.
struct SettingCase {
    const char* key;
    QJsonValue stored;
    // Reads the setting back from a model.
    std::function<QVariant(const ClipboardAppModel&)> read;
    QVariant expected;
};

TEST_F(ClipboardAppModelTest, SettingsOfTheWrongTypeFallBackToTheirDefaults) {
    const auto retention = [](const ClipboardAppModel& m) { return QVariant(m.retentionDays()); };
    const auto maximum = [](const ClipboardAppModel& m) { return QVariant(m.maximumHistoryCount()); };
    const auto copyRemote = [](const ClipboardAppModel& m) { return QVariant(m.automaticallyCopyRemote()); };
    const auto cloud = [](const ClipboardAppModel& m) { return QVariant(m.cloudSyncEnabled()); };
    const auto paused = [](const ClipboardAppModel& m) { return QVariant(m.isPaused()); };
    const auto onboarding = [](const ClipboardAppModel& m) { return QVariant(m.showingOnboarding()); };
    const auto excluded = [](const ClipboardAppModel& m) { return QVariant(m.excludedBundleIDs()); };
    // Zero is a valid retention but not a valid maximum, so the two numbers follow different
    // rules. The onboarding rows read inverted, since a stored true means that it is no longer
    // shown. One entry that is not a string discards the whole exclusion list, and a good list
    // keeps its stored order.
    const std::vector<SettingCase> cases{
        {"retentionDays", QJsonValue(7), retention, 7},
        {"retentionDays", QJsonValue(QStringLiteral("7")), retention, 30},
        {"retentionDays", QJsonValue(0), retention, 0},
        {"maximumHistoryCount", QJsonValue(250), maximum, 250},
        {"maximumHistoryCount", QJsonValue(QJsonArray{250}), maximum, 5000},
        // Only a whole number of at least one counts: nothing stored can empty the history.
        {"maximumHistoryCount", QJsonValue(1), maximum, 1},
        {"maximumHistoryCount", QJsonValue(0), maximum, 5000},
        {"maximumHistoryCount", QJsonValue(-1), maximum, 5000},
        {"maximumHistoryCount", QJsonValue(0.5), maximum, 5000},
        {"maximumHistoryCount", QJsonValue(12.5), maximum, 5000},
        {"maximumHistoryCount", QJsonValue(true), maximum, 5000},
        {"automaticallyCopyRemote", QJsonValue(false), copyRemote, false},
        {"automaticallyCopyRemote", QJsonValue(QStringLiteral("false")), copyRemote, true},
        {"cloudSyncEnabled", QJsonValue(true), cloud, true},
        {"cloudSyncEnabled", QJsonValue(QStringLiteral("yes")), cloud, false},
        {"isCapturePaused", QJsonValue(true), paused, true},
        {"isCapturePaused", QJsonValue(QJsonObject{}), paused, false},
        {"hasCompletedOnboardingV1", QJsonValue(true), onboarding, false},
        {"hasCompletedOnboardingV1", QJsonValue(QStringLiteral("true")), onboarding, true},
        {"excludedBundleIDs", QJsonValue(QJsonArray{QStringLiteral("b.app"), QStringLiteral("a.app")}),
         excluded, QStringList{QStringLiteral("b.app"), QStringLiteral("a.app")}},
        {"excludedBundleIDs", QJsonValue(QJsonArray{QStringLiteral("a.app"), 3}), excluded, QStringList()},
    };
    for (const SettingCase& c : cases) {
        writeDefaults(QJsonObject{{QString::fromLatin1(c.key), c.stored}});
        // Destroyed at the end of each pass, so the next settings are written while no model is
        // running.
        auto model = makeModel();
        EXPECT_EQ(c.read(*model), c.expected)
            << c.key << " = " << QJsonDocument(QJsonArray{c.stored}).toJson().data();
    }
}

TEST_F(ClipboardAppModelTest, ResetOnboardingForgetsTheCompletion) {
    auto model = makeModel();
    model->completeOnboarding();
    EXPECT_FALSE(model->showingOnboarding());
    EXPECT_EQ(storedDefaults().value(QStringLiteral("hasCompletedOnboardingV1")), QJsonValue(true));

    model.reset();
    model = makeModel();
    EXPECT_FALSE(model->showingOnboarding());

    model.reset();
    // The argument acts during the start and removes the key altogether instead of storing false,
    // which is what the last check looks for.
    model = makeModel({QStringLiteral("pellaro"), QStringLiteral("--reset-onboarding")});
    EXPECT_TRUE(model->showingOnboarding());
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("hasCompletedOnboardingV1")));
}

TEST_F(ClipboardAppModelTest, StartWithCloudSyncAndACodeMarksLocalClipsPendingOnce) {
    // Ages of three, two and one days fix the order of the list: remote first, then local, then
    // synced. The expected states below follow that order.
    const ClipboardClip synced = makeClip(QStringLiteral("synced"), State::synced, false, 3);
    const ClipboardClip local = makeClip(QStringLiteral("local"), State::localOnly, false, 2);
    const ClipboardClip remote = makeClip(QStringLiteral("remote"), State::remote, false, 1);
    seedHistory({synced, local, remote});
    writeDefaults(QJsonObject{{QStringLiteral("cloudSyncEnabled"), true}});

    // Without a sync code nothing is marked and the flag stays unset.
    auto model = makeModel();
    EXPECT_EQ(statesOf(model->clips()), (QList<State>{State::remote, State::localOnly, State::synced}));
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("hasMigratedToPersistentVaultV1")));
    model.reset();

    // The code is read from the keyring at the start, so it has to be saved before the next model
    // is made.
    saveKeychainString(QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE"),
                       QString::fromLatin1(Keychain::syncCodeAccount));
    model = makeModel();
    EXPECT_EQ(model->syncCode(), QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE"));
    // The synced clip goes back to pending together with the local one, so both are sent again;
    // the remote clip came from elsewhere and stays as it is.
    EXPECT_EQ(statesOf(model->clips()), (QList<State>{State::remote, State::pending, State::pending}));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("hasMigratedToPersistentVaultV1")), QJsonValue(true));
    // Set back to synced to make a second marking visible: if the next start ran the migration
    // again, this clip would show as pending.
    model->history().updateSyncState(synced.id, State::synced);
    model.reset();

    // Once only.
    model = makeModel();
    EXPECT_EQ(statesOf(model->clips()), (QList<State>{State::remote, State::pending, State::synced}));
    model.reset();

    // With cloud sync off, what waited to be sent stays on this machine.
    writeDefaults(QJsonObject{{QStringLiteral("cloudSyncEnabled"), false}});
    model = makeModel();
    // Only the pending clip changes. The synced one keeps its state, since switching cloud sync
    // off does not undo what was already sent.
    EXPECT_EQ(statesOf(model->clips()), (QList<State>{State::remote, State::localOnly, State::synced}));
}

TEST_F(ClipboardAppModelTest, CaptureStoresTheClipInTheStateOfCloudSync) {
    auto model = makeModel();
    // Handed over as synced on purpose: the model must set the state from its own settings and not
    // take over the one the clip arrives with.
    model->handleCapturedClip(makeClip(QStringLiteral("first"), State::synced));
    ASSERT_EQ(model->clips().size(), 1);
    EXPECT_EQ(model->clips()[0].syncState, State::localOnly);
    EXPECT_EQ(model->alertMessage(), std::nullopt);
    model.reset();

    // With cloud sync on, captured clips wait as pending for the sync coordinator.
    writeDefaults(QJsonObject{{QStringLiteral("cloudSyncEnabled"), true}});
    model = makeModel();
    model->handleCapturedClip(makeClip(QStringLiteral("second")));
    EXPECT_EQ(textsOf(model->clips()), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    // The earlier clip stays localOnly although cloud sync is now on, because there is no sync
    // code and the start therefore marks nothing.
    EXPECT_EQ(statesOf(model->clips()), (QList<State>{State::pending, State::localOnly}));
}

TEST_F(ClipboardAppModelTest, CopyingAgainReplacesTheOlderRowAndKeepsItsPin) {
    auto model = makeModel();
    // The older clip is both pinned and synced, so one copy can show what is inherited, the pin,
    // and what is not, the sync state.
    const ClipboardClip older = makeClip(QStringLiteral("again"), State::synced, true, 1);
    model->history().save(older);
    model->history().save(makeClip(QStringLiteral("other"), State::localOnly, false, 0.5));

    // Same text and so the same fingerprint, but a new id, a new time and no pin of its own.
    const ClipboardClip copied = makeClip(QStringLiteral("again"));
    model->handleCapturedClip(copied);

    SqliteFile database(databasePath());
    // Three clips were saved or captured and two rows remain. They are counted in the file itself,
    // since a list could hide a duplicate that is still stored.
    EXPECT_EQ(database.value(QStringLiteral("SELECT COUNT(*) FROM clips")), QVariant(qint64(2)));
    EXPECT_EQ(
        database.value(QStringLiteral("SELECT COUNT(*) FROM clips WHERE id = ?1"), {uuidText(older.id)}),
        QVariant(qint64(0)));
    // The room had the older clip: it learns of its deletion, and of the new one as a clip of its own.
    EXPECT_EQ(database.value(QStringLiteral("SELECT id FROM deleted_clips")), QVariant(uuidText(older.id)));

    ASSERT_EQ(model->clips().size(), 2);
    // Pinned clips come first, and this is the only pinned one, so its place at the top depends on
    // the inherited pin as well as on its time.
    const ClipboardClip& top = model->clips()[0];
    EXPECT_EQ(top.id, copied.id);
    EXPECT_TRUE(top.isPinned);
    EXPECT_EQ(top.syncState, State::localOnly);
    EXPECT_EQ(top.createdAt, copied.createdAt);
}

TEST_F(ClipboardAppModelTest, AFailedSaveOfACopyKeepsTheOlderClip) {
    auto model = makeModel();
    const ClipboardClip older = makeClip(QStringLiteral("precious"), State::synced, true, 1);
    model->history().save(older);
    // The clips were saved straight into the history, behind the model's back, so its list has to
    // be reloaded before the capture.
    model->reloadClips();

    // The database refuses the new row once the older one is deleted.
    SqliteFile database(databasePath());
    // Deleting still works and only the insert aborts. The older row can survive only if both
    // belong to one transaction that is rolled back; a delete committed on its own would lose the
    // clip.
    database.execute(QStringLiteral(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    model->handleCapturedClip(makeClip(QStringLiteral("precious")));
    ASSERT_TRUE(model->alertMessage().has_value());
    // The word comes from the trigger, which shows that the database's own message reaches the
    // user.
    EXPECT_TRUE(model->alertMessage()->contains(QStringLiteral("refused")))
        << qPrintable(*model->alertMessage());

    database.execute(QStringLiteral("DROP TRIGGER refuse_insert"));
    const std::optional<ClipboardClip> kept = model->history().clip(older.id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->isPinned);
    // The list must agree with the database after the failure: it holds the older clip alone, with
    // neither a gap nor the refused copy.
    EXPECT_EQ(model->clips(), QList<ClipboardClip>{*kept});
}

TEST_F(ClipboardAppModelTest, CaptureThroughTheClipboard) {
    auto model = makeModel();
    QGuiApplication::clipboard()->setText(QStringLiteral("copied on the clipboard"), QClipboard::Clipboard);
    // The copy reaches the model through its monitor, not by a direct call, so the test lets
    // events run until it has arrived.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !model->clips().isEmpty(); }));
    const ClipboardClip& clip = model->clips()[0];
    EXPECT_EQ(clip.text, QStringLiteral("copied on the clipboard"));
    EXPECT_EQ(clip.syncState, State::localOnly);
    EXPECT_EQ(clip.sourceDevice, model->deviceName());

    // Paused, a copy is passed over.
    model->setIsPaused(true);
    QGuiApplication::clipboard()->setText(QStringLiteral("while paused"), QClipboard::Clipboard);
    // Polls by hand so that the monitor looks at the new contents now. Without this, an unchanged
    // count might only mean that it had not looked yet.
    model->monitor().poll();
    EXPECT_EQ(model->clips().size(), 1);
}

// A tombstone is the note of a deletion that other devices still have to learn about. Pending and
// local clips never reached the room, so nobody needs to be told.
struct DeleteCase {
    State state;
    bool tombstone;
};

TEST_F(ClipboardAppModelTest, DeletingLeavesATombstoneOnlyForClipsTheRoomHas) {
    const std::vector<DeleteCase> cases{
        {State::synced, true}, {State::remote, true}, {State::pending, false}, {State::localOnly, false}};
    auto model = makeModel();
    for (const DeleteCase& c : cases) {
        // The number of the state goes into the text, which gives each pass a fingerprint of its
        // own, and a tombstone from an earlier pass cannot match by content.
        const ClipboardClip clip = makeClip(QStringLiteral("delete me %1").arg(int(c.state)), c.state);
        model->history().save(clip);
        model->reloadClips();
        // Holds in later passes only because the deletion before it really emptied the history.
        ASSERT_EQ(model->clips().size(), 1);

        model->deleteClip(clip);
        EXPECT_TRUE(model->clips().isEmpty());
        EXPECT_EQ(model->history().hasTombstone(clip.id), c.tombstone) << int(c.state);
        EXPECT_EQ(model->history().clip(clip.id), std::nullopt);
    }
    EXPECT_EQ(model->alertMessage(), std::nullopt);
}

TEST_F(ClipboardAppModelTest, PinningFlipsThePinAndKeepsTheSyncState) {
    auto model = makeModel();
    // One day old, so the time of the change is clearly later than the stored updatedAt in the
    // comparison below.
    const ClipboardClip clip = makeClip(QStringLiteral("pin me"), State::synced, false, 1);
    model->history().save(clip);
    model->reloadClips();
    model->togglePin(clip);
    ASSERT_EQ(model->clips().size(), 1);
    EXPECT_TRUE(model->clips()[0].isPinned);
    EXPECT_EQ(model->clips()[0].syncState, State::synced);
    EXPECT_GT(model->clips()[0].updatedAt, clip.updatedAt);
    // Passes the clip as the list holds it now, pinned, so that the flip leads back to unpinned.
    model->togglePin(model->clips()[0]);
    EXPECT_FALSE(model->clips()[0].isPinned);
}

TEST_F(ClipboardAppModelTest, PruningKeepsPinnedClipsWhateverTheLimits) {
    auto model = makeModel();
    // Far past the 30-day default and the oldest clip at that moment, so either limit would remove
    // it if pins did not count.
    model->history().save(makeClip(QStringLiteral("old pinned"), State::localOnly, true, 400));
    model->history().save(makeClip(QStringLiteral("old"), State::localOnly, false, 40));
    model->history().save(makeClip(QStringLiteral("week"), State::localOnly, false, 7));
    model->history().save(makeClip(QStringLiteral("day"), State::localOnly, false, 1));
    model->history().save(makeClip(QStringLiteral("now"), State::localOnly, false, 0));
    model->reloadClips();

    // 30 days: the clip of 40 days goes by age.
    model->pruneHistory();
    EXPECT_EQ(textsOf(model->clips()), (QStringList{QStringLiteral("old pinned"), QStringLiteral("now"),
                                                    QStringLiteral("day"), QStringLiteral("week")}));

    // A count limit keeps the newest unpinned clips and every pinned one.
    model->setMaximumHistoryCount(2);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("maximumHistoryCount")), QJsonValue(2));
    EXPECT_EQ(textsOf(model->clips()),
              (QStringList{QStringLiteral("old pinned"), QStringLiteral("now"), QStringLiteral("day")}));

    // 0 days keeps clips for ever: only the count applies.
    model->setRetentionDays(0);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("retentionDays")), QJsonValue(0));
    model->history().save(makeClip(QStringLiteral("ancient"), State::localOnly, false, 1000));
    // Three unpinned clips are stored, now, day and ancient, so a limit of 3 removes none and the
    // 1000-day clip shows that age no longer counts.
    model->setMaximumHistoryCount(3);
    EXPECT_EQ(textsOf(model->clips()), (QStringList{QStringLiteral("old pinned"), QStringLiteral("now"),
                                                    QStringLiteral("day"), QStringLiteral("ancient")}));

    // A negative age limit (only a hand-edited settings file has one) keeps clips like 0 does, rather
    // than cutting off in the future.
    model->setRetentionDays(-5);
    EXPECT_EQ(textsOf(model->clips()), (QStringList{QStringLiteral("old pinned"), QStringLiteral("now"),
                                                    QStringLiteral("day"), QStringLiteral("ancient")}));

    // A short age limit takes every unpinned clip past it at once.
    model->setRetentionDays(1);
    // "day" was dated exactly one day before the moment it was made, so the time that has passed
    // since then puts it just beyond the limit.
    EXPECT_EQ(textsOf(model->clips()), (QStringList{QStringLiteral("old pinned"), QStringLiteral("now")}));
}

TEST_F(ClipboardAppModelTest, ToggleCaptureFlipsThePauseStateAndAnnouncesIt) {
    auto model = makeModel();
    // Created after the model, so that the list of posts can be compared with the two toggles
    // alone.
    NotificationLog captureState(NotificationName::captureStateChanged);
    // Goes through the notification and not through setIsPaused, which also proves that the model
    // listens for it.
    NotificationCenter::defaultCenter()->post(NotificationName::toggleCapture);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return captureState.posts.size() == 1; }));
    EXPECT_TRUE(model->isPaused());
    // The monitor keeps its own flag. If only the model's changed, the interface would show a
    // pause while copies were still being stored.
    EXPECT_TRUE(model->monitor().isPaused);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("isCapturePaused")), QJsonValue(true));

    NotificationCenter::defaultCenter()->post(NotificationName::toggleCapture);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return captureState.posts.size() == 2; }));
    EXPECT_FALSE(model->isPaused());
    EXPECT_FALSE(model->monitor().isPaused);
    EXPECT_EQ(captureState.posts, (QVariantList{QVariant(true), QVariant(false)}));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("isCapturePaused")), QJsonValue(false));
}

// Describes an application as the monitor gets it when one comes to the front. The window number
// is the same for each, so only the identifier and the name tell them apart.
RunningApplication application(const QString& identifier, const QString& name) {
    RunningApplication app;
    app.bundleIdentifier = identifier;
    app.localizedName = name;
    app.window = 7;
    return app;
}

TEST_F(ClipboardAppModelTest, IgnoredApplicationsAreTrimmedSortedAndReachTheMonitor) {
    auto model = makeModel();
    // Loses its spaces and line break, which makes the third call a duplicate. The blank entry is
    // dropped, and Org and org count as different, so five calls leave three entries.
    model->excludeApplication(QStringLiteral("  org.example.Zeta\n"));
    model->excludeApplication(QStringLiteral("org.example.Alpha"));
    model->excludeApplication(QStringLiteral("org.example.Zeta"));
    model->excludeApplication(QStringLiteral(" \t\n"));
    model->excludeApplication(QStringLiteral("Org.example.Alpha"));
    // Sorted by character code, where capital letters come before small ones.
    const QStringList expected{QStringLiteral("Org.example.Alpha"), QStringLiteral("org.example.Alpha"),
                               QStringLiteral("org.example.Zeta")};
    EXPECT_EQ(model->excludedBundleIDs(), expected);
    EXPECT_EQ(storedDefaults().value(QStringLiteral("excludedBundleIDs")).toVariant().toStringList(),
              expected);

    // The password managers stay excluded beside the user's list.
    const QSet<QString>& excluded = model->monitor().policy.excludedBundleIDs;
    EXPECT_TRUE(excluded.contains(QStringLiteral("org.example.Zeta")));
    // Given a set, contains() is true only when every element of it is present, so one password
    // manager dropped from the policy would fail this.
    EXPECT_TRUE(excluded.contains(ClipboardCapturePolicy::passwordManagerBundleIDs()));

    // A copy made in an ignored application is passed over; one from elsewhere is kept.
    model->monitor().applicationDidActivate(
        application(QStringLiteral("org.example.Zeta"), QStringLiteral("Zeta")));
    QGuiApplication::clipboard()->setText(QStringLiteral("from an ignored application"),
                                          QClipboard::Clipboard);
    model->monitor().poll();
    EXPECT_TRUE(model->clips().isEmpty());
    model->monitor().applicationDidActivate(
        application(QStringLiteral("org.example.Beta"), QStringLiteral("Beta")));
    QGuiApplication::clipboard()->setText(QStringLiteral("from another"), QClipboard::Clipboard);
    model->monitor().poll();
    EXPECT_EQ(textsOf(model->clips()), QStringList{QStringLiteral("from another")});

    // Removing what is not listed still writes the list and the policy, unchanged.
    writeDefaults(QJsonObject{});
    model->removeExcludedApplication(QStringLiteral("org.example.Missing"));
    EXPECT_EQ(storedDefaults().value(QStringLiteral("excludedBundleIDs")).toVariant().toStringList(),
              expected);
    model->removeExcludedApplication(QStringLiteral("org.example.Zeta"));
    EXPECT_FALSE(model->monitor().policy.excludedBundleIDs.contains(QStringLiteral("org.example.Zeta")));
    EXPECT_TRUE(model->monitor().policy.excludedBundleIDs.contains(
        ClipboardCapturePolicy::passwordManagerBundleIDs()));

    model.reset();
    model = makeModel();
    EXPECT_EQ(model->excludedBundleIDs(),
              (QStringList{QStringLiteral("Org.example.Alpha"), QStringLiteral("org.example.Alpha")}));
    EXPECT_FALSE(model->monitor().policy.excludedBundleIDs.contains(QStringLiteral("org.example.Zeta")));
    EXPECT_TRUE(model->monitor().policy.excludedBundleIDs.contains(QStringLiteral("org.example.Alpha")));
}

TEST_F(ClipboardAppModelTest, ExcludingADesktopFileTakesItsIdentifier) {
    auto model = makeModel();
    const QString folder = TestSupport::makeTemporaryFolder();
    // Writes a file into the test's folder and returns its URL. It uses EXPECT because the ASSERT
    // macros return without a value and cannot stand in a function that returns one.
    const auto writeFile = [&](const QString& name, const QByteArray& contents) {
        QFile file(folder + u'/' + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return QUrl::fromLocalFile(file.fileName());
    };
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n";

    // The identifier is the file's name without its .desktop ending; the Name inside the file
    // plays no part.
    EXPECT_TRUE(model->excludeApplicationAt(writeFile(QStringLiteral("org.example.Editor.desktop"), entry)));
    EXPECT_EQ(model->excludedBundleIDs(), QStringList{QStringLiteral("org.example.Editor")});
    // Already listed: still true, still once.
    EXPECT_TRUE(model->excludeApplicationAt(
        QUrl::fromLocalFile(folder + QStringLiteral("/org.example.Editor.desktop"))));

    EXPECT_FALSE(
        model->excludeApplicationAt(writeFile(QStringLiteral("com.brisden.pellaro.mac.desktop"), entry)));
    EXPECT_FALSE(model->excludeApplicationAt(QUrl::fromLocalFile(folder)));
    // The contents are those of the accepted entry, so it is the ending of the name that gets this
    // file refused.
    EXPECT_FALSE(model->excludeApplicationAt(writeFile(QStringLiteral("notes.txt"), entry)));
    // A well-formed desktop file, but of type Link, so there is no application to exclude.
    EXPECT_FALSE(model->excludeApplicationAt(writeFile(
        QStringLiteral("link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x.invalid\n")));
    EXPECT_FALSE(model->excludeApplicationAt(QUrl(QStringLiteral("https://example.invalid/app.desktop"))));
    EXPECT_EQ(model->excludedBundleIDs(), QStringList{QStringLiteral("org.example.Editor")});
}

TEST_F(ClipboardAppModelTest, ExcludedApplicationsShowNamesInFileManagerOrder) {
    // Differs from the second name in case and in number. Comparing plain characters would put
    // "App 10" before "app 2", even with case ignored, because 1 sorts before 2.
    TestSupport::writeDesktopEntry(QStringLiteral("org.example.Ten"), "App 10");
    TestSupport::writeDesktopEntry(QStringLiteral("org.example.Two"), "app 2");
    auto model = makeModel();
    model->excludeApplication(QStringLiteral("org.example.Ten"));
    model->excludeApplication(QStringLiteral("org.example.Two"));
    model->excludeApplication(QStringLiteral("com.example.Unknown"));
    model->excludeApplication(QStringLiteral("zz.example.Unknown"));

    const QList<ClipboardAppModel::SourceApplication> applications = model->excludedApplications();
    QStringList names;
    for (const auto& application : applications)
        names.append(application.name);
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("app 2"), QStringLiteral("App 10"),
                           QStringLiteral("com.example.Unknown"), QStringLiteral("zz.example.Unknown")}));
    // Neither running nor installed: the identifier as its name and the generic application icon.
    EXPECT_EQ(applications[2].bundleIdentifier, QStringLiteral("com.example.Unknown"));
    // QIcon has no equality operator, so the theme names are compared.
    EXPECT_EQ(applications[2].icon.name(),
              QIcon::fromTheme(ClipboardAppModel::genericApplicationIconName).name());
    // The password managers are shown only when the user listed them.
    for (const auto& application : applications)
        EXPECT_FALSE(
            ClipboardCapturePolicy::passwordManagerBundleIDs().contains(application.bundleIdentifier));
}

TEST_F(ClipboardAppModelTest, RecentSourceApplicationIsTheLastOtherApplication) {
    auto model = makeModel();
    // Empty until the monitor has been told of another application.
    EXPECT_EQ(model->recentSourceApplication(), std::nullopt);
    model->monitor().applicationDidActivate(
        application(QStringLiteral("org.example.Editor"), QStringLiteral("Editor")));
    const std::optional<ClipboardAppModel::SourceApplication> recent = model->recentSourceApplication();
    ASSERT_TRUE(recent.has_value());
    EXPECT_EQ(recent->bundleIdentifier, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(recent->name, QStringLiteral("Editor"));
}

TEST_F(ClipboardAppModelTest, LaunchAtLoginFollowsTheAutostartEntry) {
    auto model = makeModel();
    // A second object that looks at the same entry, so the checks rest on what is on disk and not
    // only on what the model remembers.
    LoginItem item;
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLoginEnabled());
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    model->setLaunchAtLogin(false);
    EXPECT_FALSE(model->launchAtLoginEnabled());
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_EQ(model->alertMessage(), std::nullopt);

    // The entry as the desktop's settings left it: hidden, so off.
    model->setLaunchAtLogin(true);
    // Appending adds the key to the entry the model wrote. A desktop entry with Hidden=true counts
    // as deleted although the file exists, so a mere check for the file would report it as on.
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    file.close();
    model.reset();
    // The state is read afresh at a start, so the change made from outside shows in the new model.
    model = makeModel();
    EXPECT_FALSE(model->launchAtLoginEnabled());
    // Switching on must replace the hidden entry; leaving it alone because a file is already there
    // would keep it off.
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLoginEnabled());

    // When the entry cannot be written the real state shows, and why.
    ASSERT_TRUE(QFile::remove(item.entryPath()));
    const QString folder = QFileInfo(item.entryPath()).path();
    // An ordinary file takes the place of the autostart folder, so the entry cannot be created.
    // Taking away write permission would not stop a test run by root.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    model->setLaunchAtLogin(true);
    // The call asked for true, but the model reports what was achieved, so a switch bound to it
    // falls back to off.
    EXPECT_FALSE(model->launchAtLoginEnabled());
    EXPECT_EQ(model->alertMessage(),
              LoginItemError(LoginItemError::Kind::registerFailed).localizedDescription());
}

// Without a runtime folder the copies of pasted files lie under the cache folder, which survives
// restarts: none may outlive the run that wrote it.
TEST_F(ClipboardAppModelTest, FileCopiesForPastingLastOnlyAsLongAsTheProgram) {
    const QString folder = ClipboardMonitor::temporaryFolder();
    // No model has run in this home yet, so the folder has to be made before a leftover can be put
    // into it.
    ASSERT_TRUE(Paths::ensurePrivateFolder(folder));
    const QString stale = folder + QStringLiteral("/0B5A-report.pdf");
    ASSERT_TRUE(Paths::writePrivateFileAtomically(stale, "left by a crash"));

    auto model = makeModel();
    EXPECT_FALSE(QFile::exists(stale));
    ClipboardClip file = makeClip(QStringLiteral("unused"));
    // Turns the text clip into a file clip: the contents go into data, the name into fileName, and
    // the text is cleared.
    file.kind = ClipboardClipKind::file;
    file.text.reset();
    file.data = QByteArray("contents");
    file.fileName = QStringLiteral("notes.txt");
    ASSERT_TRUE(model->monitor().write(file));
    // Exactly one file: the copy just written, with the leftover already removed at the start.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
    // Ending the model is what deletes the copy, so a paste from it works only while the program
    // runs.
    model.reset();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(ClipboardAppModelTest, TheProgramStopsWithTheStoreErrorWhenTheHistoryCannotOpen) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::applicationSupport()));
    QFile garbage(databasePath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // A whole page without the header of an SQLite database, so it is refused as not being a
    // database. An empty file would not do, since SQLite opens that as a new database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    // The model alone throws the store's error...
    std::optional<QString> text;
    // Keeps the error's text, because the second half looks for the same words in the output of
    // the real program.
    try {
        ClipboardAppModel model({QStringLiteral("pellaro")});
    } catch (const ClipboardHistoryStoreError& error) {
        text = error.localizedDescription();
    }
    ASSERT_TRUE(text.has_value());

    // ...and the program says it and ends.
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
    ASSERT_TRUE(result.finished);
    // Both are needed: a failing exit code for whoever started the program, and the reason on
    // standard error.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(result.standardError).contains(*text)) << result.standardError.constData();
}

} // namespace

namespace {

TEST_F(ClipboardAppModelTest, AHistoryNoKeyOpensIsKeptAsideAndTheAlertSaysWhere) {
    const QString keyAccount = QString::fromLatin1(Keychain::localHistoryKeyAccount);
    seedHistory({makeClip(QStringLiteral("sealed under the lost key"))});
    // Seeding created the key along with the database. Removing only the key leaves a history that
    // exists but cannot be decrypted.
    deleteKeychainItem(keyAccount);

    auto model = makeModel();
    // An absent path becomes an empty string, so the next line ends the test before the file is
    // looked for.
    const QString setAside = model->history().setAsidePath().value_or(QString());
    ASSERT_FALSE(setAside.isEmpty());
    EXPECT_TRUE(QFile::exists(setAside));
    EXPECT_EQ(
        model->alertMessage(),
        QStringLiteral("Pellaro could not find the key of its history in the keyring. The old history was "
                       "kept as %1 and a new one was started.")
            .arg(setAside));
    EXPECT_TRUE(model->clips().isEmpty());

    // Said once: the next start opens the new history without a word.
    model.reset();
    // The new history has a key of its own in the keyring, so this start finds nothing to set
    // aside.
    model = makeModel();
    EXPECT_EQ(model->alertMessage(), std::nullopt);
}

TEST_F(ClipboardAppModelTest, AHistoryThatCannotBeWrittenSaysSoAtStartUp) {
    seedHistory({makeClip(QStringLiteral("kept"))});
    // Immutable even for root, who may write any read-only file.
    const TestSupport::ProcessResult made =
        TestSupport::runProcess(QStringLiteral("chattr"), {QStringLiteral("+i"), databasePath()});
    // Setting the flag takes special rights and a file system that supports it. Where either is
    // lacking the case cannot be produced, so the test is skipped, not failed.
    if (!made.finished || made.exitCode != 0)
        GTEST_SKIP() << "this file system cannot make the file immutable";
    auto model = makeModel();
    // Lifted right after the start and ahead of the checks, since a failed ASSERT would leave the
    // test early and an immutable file could not be deleted with the home.
    TestSupport::runProcess(QStringLiteral("chattr"), {QStringLiteral("-i"), databasePath()});
    EXPECT_EQ(textsOf(model->clips()), QStringList{"kept"}) << "what is stored still shows";
    ASSERT_TRUE(model->alertMessage().has_value());
    EXPECT_TRUE(model->alertMessage()->startsWith(QStringLiteral("Could not update clipboard history: ")))
        << model->alertMessage()->toStdString();
}

} // namespace

namespace {

TEST_F(ClipboardAppModelTest, ABacklogIsPrunedInStepsAndTheListReloadsOnce) {
    QList<ClipboardClip> clips;
    // Clip 0 is the newest at one day, and each further clip is a thousandth of a day older, up to
    // 1.349 days. All lie well inside the 30-day default, so only the count can remove them.
    for (int index = 0; index < 350; ++index)
        clips.append(
            makeClip(QStringLiteral("clip %1").arg(index), State::localOnly, false, 1 + index / 1000.0));
    seedHistory(clips);
    writeDefaults(QJsonObject{{QStringLiteral("maximumHistoryCount"), 1000}});
    auto model = makeModel();
    ASSERT_EQ(model->clips().size(), 350);

    // Attached after the start, so the reload done while opening is not counted.
    QSignalSpy reloads(model.get(), &ClipboardAppModel::clipsChanged);
    // 340 of the 350 clips have to go, more than one step removes, so the call returns before the
    // work is finished.
    model->setMaximumHistoryCount(10);
    // The first step ran; the rest wait for the event loop.
    EXPECT_EQ(reloads.count(), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->clips().size() == 10; }));
    // Gives a late second reload time to arrive; without this pause the count of one could be read
    // too early.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(textsOf(model->clips()).first(), QStringLiteral("clip 0"));
    EXPECT_EQ(SqliteFile(databasePath()).value("SELECT count(*) FROM clips").toLongLong(), 10);
}

} // namespace

namespace {

TEST_F(ClipboardAppModelTest, ACaptureReloadsTheListOnceAndItMatchesTheHistory) {
    QList<ClipboardClip> clips;
    // Clip 3 is pinned and the other 504 are not, which matches the limit set below. The start
    // therefore prunes nothing, and one more capture is exactly one too many.
    for (int index = 0; index < 505; ++index)
        clips.append(
            makeClip(QStringLiteral("clip %1").arg(index), State::localOnly, index == 3, 1 + index / 1000.0));
    seedHistory(clips);
    writeDefaults(QJsonObject{{QStringLiteral("maximumHistoryCount"), 504}});
    auto model = makeModel();
    ASSERT_EQ(model->clips().size(), ClipboardAppModel::clipListLimit);
    // Compares by id and position only, which is enough to show that the model's list and the
    // history hold the same rows in the same order.
    const auto idsOf = [](const QList<ClipboardClip>& list) {
        QList<QUuid> ids;
        for (const ClipboardClip& clip : list)
            ids.append(clip.id);
        return ids;
    };
    // Asks the history anew on each call with the model's own list limit, so it always gives what
    // a full reload would show.
    const auto stored = [&] {
        return idsOf(model->history().recentClips(QString(), ClipboardAppModel::clipListLimit));
    };

    // Full lists: the prune takes the oldest row, which the list does not hold.
    QSignalSpy reloads(model.get(), &ClipboardAppModel::clipsChanged);
    model->handleCapturedClip(makeClip(QStringLiteral("captured")));
    // Counted at once, without running the event loop: the list is already up to date when the
    // capture returns, and pruning adds no second reload.
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(idsOf(model->clips()), stored());
    // The pinned clip stays ahead of the newer capture, so the new row belongs in second place and
    // not at the front.
    EXPECT_EQ(textsOf(model->clips()).mid(0, 2), (QStringList{"clip 3", "captured"}));

    // A limit that reaches into the list: once its steps are done, the list follows.
    model->setMaximumHistoryCount(2);
    // Two unpinned clips and the pinned one, which the limit does not count.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->clips().size() == 3; }));
    EXPECT_EQ(idsOf(model->clips()), stored());
}

} // namespace
