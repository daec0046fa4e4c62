#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "relay/SyncCode.h"
#include "support/ClipFixtures.h"
#include "support/QtPrinting.h"
#include "support/SecretTool.h"
#include "support/SqliteFile.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// The model's sync code, its cloud-sync switch and what it does with clips from other devices, over
// a home of each test's own, the real history store and the session's keyring.

namespace {

using State = ClipboardSyncState;
using TestSupport::textClip;
using TestSupport::withSyncState;

const QString kCode = QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE");
const QString kOtherCode = QStringLiteral("PO1-11111-22222-33333-44444-55555");
constexpr qint64 kCursor = 42;

QString account() {
    return QString::fromLatin1(Keychain::syncCodeAccount);
}

QJsonObject storedDefaults() {
    QFile file(Paths::defaultsFile());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    ASSERT_TRUE(Paths::writePrivateFileAtomically(Paths::defaultsFile(), QJsonDocument(values).toJson()));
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
    void TearDown() override { deleteKeychainItem(account()); }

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
        return std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
    }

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

} // namespace
