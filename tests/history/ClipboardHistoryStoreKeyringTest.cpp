#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "support/ClipFixtures.h"
#include "support/SecretTool.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

const QString keyAccount = QString::fromLatin1(Keychain::localHistoryKeyAccount);

// Reads the key with secret-tool and opens the stored box with Python's own AES-GCM, as another
// implementation of the file format would.
const char* openWithPython = R"(
import json, sqlite3, subprocess, sys
key = subprocess.run(["secret-tool", "lookup", "service", "com.brisden.pellaro.mac", "account",
                      "local-history-key-v1"], check=True, capture_output=True).stdout
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
row = sqlite3.connect(sys.argv[1]).execute(
    "SELECT encrypted_content, encryption_version FROM clips WHERE id = ?", (sys.argv[2],)).fetchone()
box, version = row
assert version == 1 and len(key) == 32
print(AESGCM(key).decrypt(box[:12], box[12:], None).decode("utf-8"))
)";

} // namespace

TEST(HistoryStoreKeyring, AnotherImplementationOpensTheStoredBoxWithTheKeyringKey) {
    SecretTool::clear(keyAccount);
    const QString path = TestSupport::makeTemporaryFolder() + "/Clipboard.sqlite3";
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.kind = ClipboardClipKind::file;
    clip.text = QStringLiteral("näme ✓");
    clip.data = QByteArray("\x00\x01\x02\xff", 4);
    clip.fileName = QStringLiteral("a.bin");
    clip.sourceDevice = QStringLiteral("Desk");
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, clip.data, clip.fileName);
    {
        ClipboardHistoryStore store(path);
        store.save(clip);
    }
    const TestSupport::ProcessResult result = TestSupport::runPython(
        QString::fromLatin1(openWithPython), {path, clip.id.toString(QUuid::WithoutBraces).toUpper()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QJsonObject payload = QJsonDocument::fromJson(result.standardOutput).object();
    EXPECT_EQ(payload, (QJsonObject{{"text", "näme ✓"}, {"data", "AAEC/w=="}}));

    // A second store in this session reads the same key and the same clip.
    ClipboardHistoryStore again(path);
    EXPECT_EQ(again.clip(clip.id), clip);
    SecretTool::clear(keyAccount);
}

namespace {

// A history sealed under a known key, and the keyring in the state each case plants, as the user
// would find them after deleting or overwriting the key item by hand.
class HistoryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretTool::clear(keyAccount);
        folder = TestSupport::makeTemporaryFolder();
        path = folder + "/Clipboard.sqlite3";
    }
    void TearDown() override { SecretTool::clear(keyAccount); }

    static ClipboardClip textClip(const QString& text, double createdAt) {
        ClipboardClip clip =
            TestSupport::withSyncState(TestSupport::textClip(text), ClipboardSyncState::localOnly);
        clip.createdAt = Timestamp::fromSecondsSince1970(createdAt);
        clip.updatedAt = clip.createdAt;
        return clip;
    }

    // Two clips sealed under `key`, written without the keyring.
    void seal(const QByteArray& key) {
        ClipboardHistoryStore store(path, key);
        store.save(textClip(QStringLiteral("older"), 1'700'000'000));
        store.save(textClip(QStringLiteral("newest"), 1'700'000'100));
    }

    QStringList texts(ClipboardHistoryStore& store) {
        QStringList result;
        for (const ClipboardClip& clip : store.recentClips(QString(), 10))
            result.append(clip.text.value_or(QString()));
        return result;
    }

    QStringList setAsideFiles() const {
        return QDir(folder).entryList({QStringLiteral("Clipboard.unreadable-*.sqlite3")}, QDir::Files,
                                      QDir::Name);
    }

    QString folder;
    QString path;
    const QByteArray realKey = QByteArray("0123456789abcdefghijklmnopqrstuv");
};

} // namespace

TEST_F(HistoryKeyTest, TheRealKeyIsFoundBesideAShorterItemAndBothSurvive) {
    seal(realKey);
    ASSERT_TRUE(SecretTool::store(keyAccount, "0123456789abcdef"));
    ASSERT_TRUE(SecretTool::storeBeside(keyAccount, realKey, QStringLiteral("real")));
    ClipboardHistoryStore store(path);
    EXPECT_EQ(texts(store), (QStringList{"newest", "older"}));
    EXPECT_EQ(store.setAsidePath(), std::nullopt);
    QList<QByteArray> stored = SecretTool::lookupAll(keyAccount);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (QList<QByteArray>{"0123456789abcdef", realKey})) << "nothing was written over";
}

TEST_F(HistoryKeyTest, OfSeveralKeysTheOneThatOpensTheNewestRowsIsUsed) {
    seal(realKey);
    ASSERT_TRUE(SecretTool::store(keyAccount, QByteArray(32, 'w')));
    ASSERT_TRUE(SecretTool::storeBeside(keyAccount, realKey, QStringLiteral("real")));
    ClipboardHistoryStore store(path);
    EXPECT_EQ(texts(store), (QStringList{"newest", "older"}));
    EXPECT_EQ(SecretTool::count(keyAccount), 2);
}

struct LostKeyCase {
    const char* name;
    // What the keyring holds at the next start; empty for no item.
    QByteArray planted;
    // Whether the planted item survives unchanged (a 32-byte item is never overwritten).
    bool plantedKept;
};

TEST_F(HistoryKeyTest, AHistoryNoKeyOpensIsKeptAsideWholeAndANewOneStarts) {
    const QList<LostKeyCase> cases = {
        {"item deleted", {}, false},
        {"item of 16 bytes", "0123456789abcdef", false},
        {"another 32-byte key", QByteArray(32, 'w'), true},
    };
    for (const LostKeyCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        SetUp();
        seal(realKey);
        if (!entry.planted.isEmpty()) {
            ASSERT_TRUE(SecretTool::store(keyAccount, entry.planted));
        }
        // A file already at the first name is never overwritten.
        const QString first =
            folder + "/Clipboard.unreadable-" + QDate::currentDate().toString(Qt::ISODate) + ".sqlite3";
        QFile squatter(first);
        ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
        squatter.write("keep me");
        squatter.close();

        std::optional<QString> setAside;
        {
            ClipboardHistoryStore store(path);
            setAside = store.setAsidePath();
            ASSERT_TRUE(setAside.has_value());
            EXPECT_NE(*setAside, first);
            EXPECT_TRUE(texts(store).isEmpty()) << "the new history starts empty";
            store.save(textClip(QStringLiteral("after"), 1'700'000'200));
        }
        QFile kept(first);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

        // The old history is whole where it was put and still opens under its own key.
        ClipboardHistoryStore old(*setAside, realKey);
        EXPECT_EQ(texts(old), (QStringList{"newest", "older"}));

        const std::optional<QByteArray> key = SecretTool::lookup(keyAccount);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 32);
        EXPECT_EQ(SecretTool::count(keyAccount), 1);
        if (entry.plantedKept) {
            EXPECT_EQ(*key, entry.planted);
        }
        // The next start opens the new history with the key now stored, and moves nothing.
        ClipboardHistoryStore again(path);
        EXPECT_EQ(again.setAsidePath(), std::nullopt);
        EXPECT_EQ(texts(again), QStringList{"after"});
        EXPECT_EQ(setAsideFiles().size(), 2);
        TearDown();
    }
}

TEST_F(HistoryKeyTest, WithoutSealedRowsAMissingKeyIsSimplyCreated) {
    { ClipboardHistoryStore store(path, realKey); }
    ClipboardHistoryStore store(path);
    EXPECT_EQ(store.setAsidePath(), std::nullopt);
    EXPECT_TRUE(setAsideFiles().isEmpty());
    EXPECT_EQ(SecretTool::lookup(keyAccount).value_or(QByteArray()).size(), 32);
}
