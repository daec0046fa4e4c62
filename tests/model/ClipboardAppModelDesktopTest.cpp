#include "history/ClipboardClip.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/DesktopEntryFiles.h"
#include "support/QtPrinting.h"
#include "support/SecretTool.h"
#include "support/SqliteFile.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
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
    // The file appears before its schema does: on a loaded machine a query in between finds no table.
    SqliteFile file(database);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return file.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                             "name = 'clips'"))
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
    EXPECT_EQ(row[6].toString(),
              ClipboardClip::fingerprintFor(ClipboardClipKind::text, QString::fromUtf8(text), std::nullopt,
                                            std::nullopt));

    const std::optional<QByteArray> key =
        SecretTool::lookup(QString::fromLatin1(Keychain::localHistoryKeyAccount));
    ASSERT_TRUE(key.has_value());
    const TestSupport::ProcessResult opened = TestSupport::runPython(
        QString::fromLatin1(openBoxScript), {}, key->toHex() + '\n' + row[5].toByteArray().toHex() + '\n');
    ASSERT_EQ(opened.exitCode, 0) << opened.standardError.constData();
    EXPECT_TRUE(opened.standardOutput.contains("\"text\":\"" + text + "\""))
        << opened.standardOutput.constData();
}

} // namespace
