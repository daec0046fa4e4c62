#include "history/ClipboardHistoryStore.h"
#include "platform/Keychain.h"
#include "support/SecretTool.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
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
