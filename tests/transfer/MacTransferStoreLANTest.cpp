/*
 * Checks what the store serves to a peer on the LAN: a history of sealed messages and, by key, the
 * sealed bytes of their files. The fixture fills a store with texts, two intact files and three
 * files that cannot be served. What the store seals is opened by a Python script with its own
 * AES-GCM and its own nonce derivation, so an error shared by the store's sealing and opening code
 * would still show. The remaining tests cover refused keys and the naming of file keys and nonces.
 */
#include "TransferStoreFixture.h"
#include "platform/Base64.h"
#include "relay/WireJson.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace TransferTest;

namespace {

// The key has 32 bytes, as AES-256 needs; the script receives the same bytes as hex.
const RoomSession session{
    QStringLiteral("room"),
    QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")};

// Opens what the store sealed with an implementation of our own making none of it: every payload of
// a history and, per file, the sealed bytes under a nonce recomputed here from the announced seed.
const QString openInPython = QStringLiteral(R"(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = bytes.fromhex(sys.argv[1])
request = json.load(sys.stdin)
out = {"payloads": [], "files": []}
for payload in request["payloads"]:
    plain = AESGCM(key).decrypt(base64.b64decode(payload["iv"], validate=True), base64.b64decode(payload["ct"], validate=True), None)
    out["payloads"].append(json.loads(plain))
for item in request["files"]:
    nonce = hmac.new(key, b"pellaro-lan-iv-v1:" + item["seed"].encode(), hashlib.sha256).digest()[:12]
    sealed = open(item["path"], "rb").read()
    out["files"].append({"fileIv": base64.b64encode(nonce).decode(), "plain": AESGCM(key).decrypt(nonce, sealed, None).decode()})
print(json.dumps(out))
)");

// Holds a store with messages at rising timestamps, so the expected order of the history is fixed.
class TransferStoreLANTest : public StoreFixture {
protected:
    void SetUp() override {
        store = makeStore();
        ownPath = filesFolder() + "/F-Own/notes.txt";
        receivedPath = downloadsFolder() + "/Pellaro/photo.png";
        writeFile(ownPath, "own bytes");
        writeFile(receivedPath, "phone bytes");
        writeFile(filesFolder() + "/gone/x.txt", "x");
        // Eleven bytes on disk, while the message below declares five, so the sizes disagree.
        writeFile(filesFolder() + "/grown/g.txt", "grown bytes");
        // Opening a FIFO for reading normally blocks until a writer appears, so a store that tried
        // to read this one could hang the test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(filesFolder() + "/fifo").constData(), 0600), 0);

        store->upsert(textMessage("t-own", 1.5, "from the Mac"));
        RoomMessage phoneText = textMessage("t-phone", 2, "from the phone", false);
        store->upsert(phoneText);
        // The same text under a new id and without a source device, to show what is sent when the
        // device name is unknown.
        phoneText.id = "t-anonymous";
        phoneText.timestamp = Timestamp::fromSecondsSince1970(3);
        phoneText.sourceDevice.reset();
        store->upsert(phoneText);
        // The id has capitals on purpose: file keys are in lower case, while the nonce seed keeps
        // the id as it is.
        store->upsert(fileMessage("F-Own", 4, metadata("notes.txt", 9, "text/plain", "mac-device"), ownPath));
        RoomMessage received =
            fileMessage("got", 5, metadata("photo.png", 11, "image/png", "phone-1"), receivedPath, false);
        // This file can be asked for by two keys, its relay key and the LAN key made from its id.
        received.fileKey = "relay-9";
        store->upsert(received);
        store->upsert(fileMessage("gone", 6, metadata("x.txt", 1), filesFolder() + "/gone/x.txt"));
        store->upsert(fileMessage("grown", 7, metadata("g.txt", 5), filesFolder() + "/grown/g.txt"));
        store->upsert(fileMessage("fifo", 8, metadata("fifo", 0), filesFolder() + "/fifo"));
        // Removed only after the upsert, so the message exists but its file does not.
        QFile::remove(filesFolder() + "/gone/x.txt");
    }

    std::unique_ptr<MacTransferStore> store;
    QString ownPath;
    QString receivedPath;
};

} // namespace

// Compares the history's visible fields first, then opens all payloads and both files in one run
// of the script.
TEST_F(TransferStoreLANTest, OffersTheConversationSealed) {
    const QList<WireMessage> history = store->historyWireMessages(session);
    QStringList offered;
    QJsonArray payloads;
    for (const WireMessage& wire : history) {
        // Each message becomes one line of id, kind, file key and time in milliseconds: the text
        // at 1.5 seconds gives "t-own transfer-text - 1500", with "-" for the missing key.
        offered.append(wire.id + " " + wire.kind + " " + wire.fileKey.value_or("-") + " " +
                       QString::number(wire.ts));
        EXPECT_FALSE(wire.expiresAt || wire.expired || wire.revision);
        payloads.append(wire.enc.toJsonObject());
    }
    // The three files that cannot be served are left out entirely, and "got" is offered under its
    // LAN key although it also has a relay key.
    EXPECT_EQ(offered, QStringList({"t-own transfer-text - 1500", "t-phone transfer-text - 2000",
                                    "t-anonymous transfer-text - 3000", "F-Own transfer-file xfer-f-own 4000",
                                    "got transfer-file xfer-got 5000"}));

    // The sealed bytes of both files, by LAN key (in any case after the prefix) and by relay key.
    const QString sealedOwn = TestSupport::makeTemporaryFolder() + "/own.sealed";
    const QString sealedReceived = TestSupport::makeTemporaryFolder() + "/received.sealed";
    const std::optional<QByteArray> own = store->encryptedFileData("xfer-F-own", session);
    const std::optional<QByteArray> received = store->encryptedFileData("relay-9", session);
    ASSERT_TRUE(own && received);
    // Nine bytes of ciphertext plus the 16-byte GCM tag. The nonce is not part of the data; it
    // travels in the message as fileIv.
    EXPECT_EQ(own->size(), 9 + 16);
    // Sealing the file again gives identical bytes because the nonce follows from key, id and size
    // instead of being random.
    EXPECT_EQ(store->encryptedFileData("xfer-f-own", session), own);
    EXPECT_EQ(store->encryptedFileData("xfer-got", session), received);
    writeFile(sealedOwn, *own);
    writeFile(sealedReceived, *received);

    // The seeds use the id in its own case and the plaintext size, so "F-Own" with nine bytes
    // gives "xfer:F-Own:9" although its key is "xfer-f-own".
    const QJsonObject request{
        {"payloads", payloads},
        {"files", QJsonArray{QJsonObject{{"seed", "xfer:F-Own:9"}, {"path", sealedOwn}},
                             QJsonObject{{"seed", "xfer:got:11"}, {"path", sealedReceived}}}}};
    const TestSupport::ProcessResult opened =
        TestSupport::runPython(openInPython, {QString::fromLatin1(session.key.toHex())},
                               QJsonDocument(request).toJson(QJsonDocument::Compact));
    // A wrong key, nonce or tag makes decryption raise an exception in Python, so the script ends
    // with a nonzero code and its traceback is shown here.
    ASSERT_EQ(opened.exitCode, 0) << opened.standardError.constData();
    const QJsonObject result = QJsonDocument::fromJson(opened.standardOutput).object();
    const QJsonArray records = result.value("payloads").toArray();
    ASSERT_EQ(records.size(), 5);
    // Whole objects are compared, so an additional field in the sealed record would fail as well.
    EXPECT_EQ(records.at(0).toObject(),
              QJsonObject({{"text", "from the Mac"}, {"from", "mac-device"}, {"deviceName", "Studio"}}));
    // For a text from another device, the record says "remote" as the sender and keeps only the
    // device name.
    EXPECT_EQ(records.at(1).toObject(),
              QJsonObject({{"text", "from the phone"}, {"from", "remote"}, {"deviceName", "Phone"}}));
    // Without a source device, the deviceName field is absent, not empty or null.
    EXPECT_EQ(records.at(2).toObject(), QJsonObject({{"text", "from the phone"}, {"from", "remote"}}));

    const QJsonArray files = result.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    // The fileIv in the sealed record has to equal the nonce the script derived by itself from the
    // seed.
    EXPECT_EQ(records.at(3).toObject(), QJsonObject({{"name", "notes.txt"},
                                                     {"size", 9},
                                                     {"mime", "text/plain"},
                                                     {"fileIv", files.at(0).toObject().value("fileIv")},
                                                     {"from", "mac-device"},
                                                     {"deviceName", "Phone"}}));
    // A received file keeps its sender while it is in memory.
    EXPECT_EQ(records.at(4).toObject().value("from"), "phone-1");
    EXPECT_EQ(records.at(4).toObject().value("fileIv"), files.at(1).toObject().value("fileIv"));
    EXPECT_EQ(MacTransferStore::lanFileIV("got", 11, session.key),
              files.at(1).toObject().value("fileIv").toString());
    EXPECT_EQ(files.at(0).toObject().value("plain"), "own bytes");
    EXPECT_EQ(files.at(1).toObject().value("plain"), "phone bytes");
}

// The prefix must match in case, unlike the id behind it: "XFER-f-own" is refused here, while
// "xfer-F-own" is served in the test above.
TEST_F(TransferStoreLANTest, AnswersNothingForKeysItCannotServe) {
    for (const QString& key : {
             QStringLiteral("XFER-f-own"),  // another prefix
             QStringLiteral("clip-f-own"),  // another prefix
             QStringLiteral("f-own"),       // no prefix
             QStringLiteral("xfer-t-own"),  // a text
             QStringLiteral("xfer-gone"),   // its file was removed
             QStringLiteral("xfer-grown"),  // its size no longer matches
             QStringLiteral("xfer-fifo"),   // no regular file
             QStringLiteral("xfer-nobody"), // no message
             QStringLiteral("RELAY-9"),     // relay keys match exactly
         })
        EXPECT_FALSE(store->encryptedFileData(key, session).has_value()) << key.toStdString();

    // A key shorter or longer than 32 bytes makes sealing fail: nothing, never a throw.
    const RoomSession broken{session.roomID, QByteArray(5, 'k')};
    EXPECT_FALSE(store->encryptedFileData("xfer-f-own", broken).has_value());
    // The whole history is empty, so a message that cannot be sealed is not offered in some
    // unsealed form.
    EXPECT_TRUE(store->historyWireMessages(broken).isEmpty());
}

// Both ends must build the same seed, so the exact nonce is pinned here: 12 bytes, which are 16
// characters of base64.
TEST(TransferStoreLAN, NamesTheFileKeyInLowerCaseAndTheSeedAsGiven) {
    EXPECT_EQ(MacTransferStore::lanFileKey("AbC-12"), "xfer-abc-12");
    // The nonce of "xfer:msg-1:42", computed with Python's hmac.
    EXPECT_EQ(MacTransferStore::lanFileIV(
                  "msg-1", 42,
                  QByteArray::fromHex("9adc6ff270291698fbc3b705fb780491ec8e88c8a979a67bef95350e6c2858b6")),
              "j8zdfc/dfEBolks6");
    // Ids that differ only in case share a file key but not a nonce, so the seed must not be put
    // in lower case.
    EXPECT_NE(MacTransferStore::lanFileIV("MSG-1", 42, session.key),
              MacTransferStore::lanFileIV("msg-1", 42, session.key));
}
