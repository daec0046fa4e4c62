#include "ClipboardAppModel.h"
#include "history/ClipboardClip.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "platform/Workspace.h"
#include "platform/X11.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/DesktopEntryFiles.h"
#include "support/KeyRecorderWindow.h"
#include "support/QtPrinting.h"
#include "support/SecretTool.h"
#include "support/SqliteFile.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

// The real program on the session's X server, with another application copying on the display.

namespace {

// Opens one sealed box (nonce, ciphertext, tag) with the key, both read as hex from standard input,
// independently of our cipher.
const char* const openBoxScript = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key_hex, box_hex = sys.stdin.read().split()
key = bytes.fromhex(key_hex)
box = bytes.fromhex(box_hex)
sys.stdout.write(AESGCM(key).decrypt(box[:12], box[12:], None).decode("utf-8"))
)";

// The keyed fingerprint of a plain one under the at-rest key (hex on standard input), made
// independently of our code.
const char* const keyedFingerprintScript = R"(
import hashlib, hmac, sys
key_hex, fingerprint = sys.stdin.read().split()
subkey = hmac.new(bytes.fromhex(key_hex), b"pellaro-fingerprint-v1", hashlib.sha256).digest()
sys.stdout.write(hmac.new(subkey, fingerprint.encode(), hashlib.sha256).hexdigest())
)";

TEST(ClipboardAppModelDesktopTest, ATextCopiedInAnotherApplicationIsStoredSealed) {
    TestSupport::TemporaryHome home;
    TestSupport::writeDesktopEntry(QStringLiteral("org.example.Editor"), "Example Editor", "ExampleEditor");
    ClipboardOwnerProcess editor(
        {QStringLiteral("--class"), QStringLiteral("exampleeditor"), QStringLiteral("ExampleEditor")});
    ASSERT_TRUE(editor.isReady());

    QProcess pellaro;
    pellaro.setProcessChannelMode(QProcess::ForwardedChannels);
    pellaro.start(QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
    ASSERT_TRUE(pellaro.waitForStarted(10000));
    const QString database = ClipboardHistoryStore::defaultDatabasePath();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(database); }, std::chrono::seconds(30)));
    // The file exists before its schema does; the store is open once its last table is there.
    SqliteFile schema(database);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return schema.value("SELECT count(*) FROM sqlite_master WHERE name = 'deleted_clips'")
                       .toLongLong() == 1;
        },
        std::chrono::seconds(30)));
    // The store opens before the workspace watch and the monitor start; give them their moment.
    TestSupport::spinEventLoop(std::chrono::seconds(1));
    ASSERT_EQ(pellaro.state(), QProcess::Running);

    // The user works in the editor and copies there.
    ASSERT_TRUE(editor.activate());
    const QByteArray text = "A line copied in the editor";
    ASSERT_TRUE(TestSupport::copyWithXclip(QStringLiteral("UTF8_STRING"), text));

    SqliteFile file(database);
    const QString query =
        QStringLiteral("SELECT kind, sync_state, source_bundle_id, source_app_name, text_content, "
                       "encrypted_content, fingerprint FROM clips");
    QList<QVariantList> rows;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            rows = file.rows(query);
            return !rows.isEmpty();
        },
        std::chrono::seconds(30)));
    pellaro.terminate();
    pellaro.waitForFinished(10000);

    ASSERT_EQ(rows.size(), 1);
    const QVariantList& row = rows[0];
    EXPECT_EQ(row[0], QVariant(QStringLiteral("text")));
    EXPECT_EQ(row[1], QVariant(QStringLiteral("localOnly")));
    EXPECT_EQ(row[2], QVariant(QStringLiteral("org.example.Editor")));
    EXPECT_EQ(row[3], QVariant(QStringLiteral("Example Editor")));
    // Nothing of the content in the clear.
    EXPECT_FALSE(row[4].isValid());
    const std::optional<QByteArray> key =
        SecretTool::lookup(QString::fromLatin1(Keychain::localHistoryKeyAccount));
    ASSERT_TRUE(key.has_value());
    // The fingerprint column holds the keyed form only: the plain hash of a short text would give it away.
    const QString plain = ClipboardClip::fingerprintFor(ClipboardClipKind::text, QString::fromUtf8(text),
                                                        std::nullopt, std::nullopt);
    const TestSupport::ProcessResult keyed = TestSupport::runPython(
        QString::fromLatin1(keyedFingerprintScript), {}, key->toHex() + '\n' + plain.toLatin1() + '\n');
    ASSERT_EQ(keyed.exitCode, 0) << keyed.standardError.constData();
    EXPECT_EQ(row[6].toString(), QString::fromLatin1(keyed.standardOutput));
    EXPECT_NE(row[6].toString(), plain);
    const TestSupport::ProcessResult opened = TestSupport::runPython(
        QString::fromLatin1(openBoxScript), {}, key->toHex() + '\n' + row[5].toByteArray().toHex() + '\n');
    ASSERT_EQ(opened.exitCode, 0) << opened.standardError.constData();
    EXPECT_TRUE(opened.standardOutput.contains("\"text\":\"" + text + "\""))
        << opened.standardOutput.constData();
}

// Under window managers that animate, the window meant can take longer than the first delay to come
// forward: the paste waits for its activation, and gives up only when another application's window
// came forward instead or the wait ran out.
TEST(ClipboardAppModelDesktopTest, PasteWaitsForTheWindowMeantToComeForward) {
    TestSupport::TemporaryHome home;
    ClipboardAppModel model(QStringList{QStringLiteral("pellaro")});
    ASSERT_TRUE(model.workspace().isConnected());
    TestSupport::KeyRecorderWindow meant(QStringLiteral("meant"));
    TestSupport::KeyRecorderWindow other(QStringLiteral("other"));
    ASSERT_NE(meant.window, 0u);
    ASSERT_NE(other.window, 0u);
    // The panel's stand-in: our own window is in front when the paste starts.
    QWidget ours;
    ours.setWindowTitle(QStringLiteral("ours"));
    ours.setGeometry(50, 50, 200, 100);
    ours.show();
    const auto ownWindow = static_cast<quint32>(ours.winId());

    // Activated late: pasted as soon as it is in front.
    ASSERT_TRUE(TestSupport::activateWindow(ownWindow));
    model.pasteAfterDelay(meant.window);
    TestSupport::spinEventLoop(std::chrono::milliseconds(350));
    ASSERT_TRUE(TestSupport::activateWindow(meant.window));
    ASSERT_TRUE(meant.waitForPress(X11::keysymV));
    EXPECT_TRUE(meant.receivedControlV());

    for (const bool otherComesFirst : {true, false}) {
        SCOPED_TRACE(otherComesFirst);
        TestSupport::KeyRecorderWindow target(QStringLiteral("target"));
        ASSERT_TRUE(TestSupport::activateWindow(ownWindow));
        model.pasteAfterDelay(target.window);
        if (otherComesFirst) {
            TestSupport::spinEventLoop(std::chrono::milliseconds(250));
            ASSERT_TRUE(TestSupport::activateWindow(other.window));
            TestSupport::spinEventLoop(std::chrono::milliseconds(250));
        } else {
            // The second runs out first.
            TestSupport::spinEventLoop(std::chrono::milliseconds(1600));
        }
        ASSERT_TRUE(TestSupport::activateWindow(target.window));
        ASSERT_TRUE(target.typeMarker());
        EXPECT_FALSE(target.receivedControlV());
    }
}

} // namespace
