/*
 * Plays one round trip between the app model and a Python process acting as a phone, first over
 * the computer's own LAN server and then through a test relay. The two processes share only the
 * sync code, the port and the relay address, and the lines the script prints keep them in step:
 * the test waits for each marker line before it takes the next step. During the LAN stage the
 * script collects its findings into one JSON line, which the test compares with what it captured
 * and with what reached the history and the transfer manifest. For the relay stage it prints each
 * text it decrypts.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardHistoryStore.h"
#include "platform/Crypto.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/UuidText.h"
#include "support/BackgroundProgram.h"
#include "support/ClipFixtures.h"
#include "support/QtPrinting.h"
#include "support/SyncSettings.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "sync/ClipboardSyncCoordinator.h"
#include "transfer/MacTransferStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// The whole road with an independent phone: Python derives the room, its key and the LAN token from
// the code with the labels written out below, talks to this computer's LAN server and then to the
// relay, and reports what it saw.

namespace {

// The script hashes these characters exactly as written, hyphens included, so the key, the room
// and the token all change with any edit here. The same constant goes into the keychain for the
// model, which keeps both sides on one secret.
const QString kCode = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");

// Frames that `until` does not want are dropped for good, so the script collects both clips before
// it sends anything. Sealing a file appends a 16-byte GCM tag: the 34-byte document is uploaded as
// 50 bytes, and its nonce travels separately as `fileIv` inside the encrypted metadata. HTTP calls
// run in an executor so that the socket stays serviced meanwhile. Each line is flushed because
// piped output is otherwise buffered and the test would wait in vain. The 90 seconds at the end
// cover both stages together. Keep the text ASCII, since it is passed on through `fromLatin1`.
const char* const phoneScript = R"PY(
import asyncio, base64, hashlib, hmac, json, os, sys, urllib.request, uuid
import websockets
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

code, lan_port, relay = sys.argv[1], sys.argv[2], sys.argv[3]
key = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-key-v1", 200000, 32)
room = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-room-v1", 200000, 32).hex()
token = hmac.new(key, b"pellaro-lan-auth-v1:" + room.encode(), hashlib.sha256).hexdigest()
device = "PY-PHONE"
base = "http://127.0.0.1:" + lan_port

def seal_bytes(data):
    nonce = os.urandom(12)
    return base64.b64encode(nonce).decode(), AESGCM(key).encrypt(nonce, data, None)

def seal(payload):
    iv, sealed = seal_bytes(json.dumps(payload).encode())
    return {"iv": iv, "ct": base64.b64encode(sealed).decode()}

def open_payload(enc):
    return json.loads(AESGCM(key).decrypt(base64.b64decode(enc["iv"]), base64.b64decode(enc["ct"]), None))

def say(line):
    print(line, flush=True)

async def until(ws, wanted):
    while True:
        frame = json.loads(await ws.recv())
        if wanted(frame):
            return frame

def blocking(call):
    return asyncio.get_running_loop().run_in_executor(None, call)

async def send_message(ws, kind, enc, file_key=None):
    message_id = str(uuid.uuid4()).upper()
    frame = {"type": "msg", "id": message_id, "kind": kind, "enc": enc}
    if file_key:
        frame["fileKey"] = file_key
    await ws.send(json.dumps(frame))
    await until(ws, lambda f: f["type"] == "ack" and f["id"] == message_id)
    return message_id

async def on_the_lan():
    report = {}
    async with websockets.connect("ws://127.0.0.1:" + lan_port + "/ws", max_size=None,
                                  extra_headers={"x-pellaro-auth": token}) as ws:
        await ws.send(json.dumps({"type": "join"}))
        await until(ws, lambda f: f["type"] == "history" and f.get("complete"))
        say("joined")
        received = []
        while len(received) < 2:
            frame = await until(ws, lambda f: f["type"] == "msg")
            received.append(frame["message"])
        for message in received:
            payload = open_payload(message["enc"])
            if message["kind"] == "text":
                report["text"] = payload["text"]
                continue
            request = urllib.request.Request(base + "/api/files/" + message["fileKey"],
                                             headers={"x-pellaro-auth": token})
            body = await blocking(lambda: urllib.request.urlopen(request, timeout=30).read())
            plain = AESGCM(key).decrypt(base64.b64decode(payload["fileIv"]), body, None)
            report["file"] = {"name": payload["name"], "size": payload["size"], "mime": payload["mime"],
                              "sha256": hashlib.sha256(plain).hexdigest()}

        report["sentText"] = await send_message(
            ws, "text", seal({"text": "Typed on the phone", "from": device, "deviceName": "Py Phone"}))
        await ws.send(json.dumps({"type": "file-init", "reqId": "r1"}))
        grant = await until(ws, lambda f: f.get("reqId") == "r1")
        document = b"%PDF-1.4 a document from the phone"
        iv, sealed = seal_bytes(document)
        upload = urllib.request.Request(grant["upload"]["url"], data=sealed, method=grant["upload"]["method"],
                                        headers=grant["upload"].get("headers", {}))
        status = await blocking(lambda: urllib.request.urlopen(upload, timeout=30).status)
        report["uploadStatus"] = status
        metadata = {"name": "phone.pdf", "size": len(document), "mime": "application/pdf", "fileIv": iv,
                    "from": device, "deviceName": "Py Phone"}
        report["sentFile"] = await send_message(ws, "file", seal(metadata), grant["key"])
        report["sentFileSha256"] = hashlib.sha256(document).hexdigest()
        report["sentTransfer"] = await send_message(
            ws, "transfer-text", seal({"text": "For the transfer window", "from": device}))
    say("lan " + json.dumps(report))

async def through_the_relay():
    async with websockets.connect(relay + "/vault/ws/" + room, max_size=None) as ws:
        await ws.send(json.dumps({"type": "join", "roomId": room, "deviceId": device, "role": "phone",
                                  "mode": "cloud", "skipHistory": True}))
        await until(ws, lambda f: f["type"] in ("joined", "history"))
        say("relay-joined")
        # Clips still pending when it joined come first; it reports every text until the last one.
        while True:
            frame = await until(ws, lambda f: f["type"] == "msg" and f["message"]["kind"] == "text")
            text = open_payload(frame["message"]["enc"])["text"]
            say("relay-text " + text)
            if text == "Through the relay":
                break

async def main():
    await on_the_lan()
    await through_the_relay()

asyncio.run(asyncio.wait_for(main(), 90))
)PY";

// The relay and the temporary home are members, not locals, so they outlive everything the test
// body creates, the model and the phone process included, and are still there while TearDown runs.
class ClipboardAppModelPhoneTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test body early, so the code saved there does not stay
    // in the keychain for later tests. The model is a local of that body and is already destroyed
    // by now.
    void TearDown() override {
        deleteKeychainItem(QString::fromLatin1(Keychain::syncCodeAccount));
        TestSupport::finishBackgroundWork();
    }

    TestRelay relay;
    TestSupport::TemporaryHome home;
};

// Cuts the marker off and parses the rest: with "lan " parsing starts at the fifth character, the
// opening brace. Malformed JSON yields an empty object, so the checks on its fields fail rather
// than the parsing.
QJsonObject reportOf(const QString& line, const QString& prefix) {
    return QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8()).object();
}

TEST_F(ClipboardAppModelPhoneTest, APhoneOnTheLANAndThenThroughTheRelay) {
    // The test hands the code to the model only through the keychain, so it has to be stored, and
    // the defaults set, before the model is constructed.
    ASSERT_TRUE(saveKeychainString(kCode, QString::fromLatin1(Keychain::syncCodeAccount)));
    UserDefaults defaults = UserDefaults::standard();
    defaults.setBool(ClipboardAppModel::cloudSyncEnabledKey, true);
    defaults.setBool(ClipboardAppModel::hasMigratedToPersistentVaultKey, true);
    auto model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")},
                                                     TestSupport::syncSettings(relay));
    model->setAutomaticallyCopyRemote(false);
    ClipboardSyncCoordinator& sync = model->sync();
    // Both conditions matter: the port is dereferenced for the script's arguments just below, and
    // the relay connection is needed for the second stage.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return sync.isSignalingConnected() && sync.localServerPort(); }));

    // With `-c`, Python puts "-c" in `sys.argv[0]`, so the code, the port and the relay address
    // arrive as arguments 1 to 3, the order the script unpacks. The script appends its path
    // straight to the relay address.
    TestSupport::BackgroundProgram phone(
        TestSupport::systemPython(), {QStringLiteral("-c"), QString::fromLatin1(phoneScript), kCode,
                                      QString::number(*sync.localServerPort()), relay.baseURL().toString()});
    // The script prints this only after the complete history frame. A clip captured earlier could
    // arrive inside that frame, which the script discards, and it would then wait for two `msg`
    // frames that never come.
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("joined"), 0, std::chrono::seconds(60)).isEmpty())
        << phone.lines().join('\n').toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sync.lanClientCount() == 1; }));

    // Captured here: both reach the phone at once over the LAN, the image's bytes by their key.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==");
    // The script waits for exactly two messages and tells them apart by kind, so their order of
    // arrival does not matter, but their number does.
    model->handleCapturedClip(TestSupport::textClip(QStringLiteral("Copied on the computer")));
    model->handleCapturedClip(
        TestSupport::imageClip(png, QStringLiteral("dot.png"), QStringLiteral("image/png")));

    // Printed after the LAN socket has closed, so by now the phone has downloaded the image,
    // uploaded its document and had all three of its messages acknowledged.
    const QString lanLine = phone.waitForLine(QStringLiteral("lan "), 0, std::chrono::seconds(60));
    ASSERT_FALSE(lanLine.isEmpty()) << phone.lines().join('\n').toStdString();
    const QJsonObject lan = reportOf(lanLine, QStringLiteral("lan "));
    EXPECT_EQ(lan.value("text").toString(), QStringLiteral("Copied on the computer"));
    const QJsonObject file = lan.value("file").toObject();
    EXPECT_EQ(file.value("name").toString(), QStringLiteral("dot.png"));
    // The size is the one declared in the encrypted metadata, while the hash below is taken over
    // the bytes the phone downloaded and decrypted.
    EXPECT_EQ(file.value("size").toInteger(), png.size());
    EXPECT_EQ(file.value("sha256").toString(), QString::fromLatin1(Crypto::sha256(png).toHex()));
    // Integer division accepts any success status: 200 and 204 both give 2. An error status such
    // as 404 makes `urlopen` raise, so the "lan " line would never have appeared.
    EXPECT_EQ(lan.value("uploadStatus").toInt() / 100, 2);

    // What the phone sent: two remote rows and a message of the transfer conversation.
    const QUuid textID = parseUuidText(lan.value("sentText").toString()).value();
    const QUuid fileID = parseUuidText(lan.value("sentFile").toString()).value();
    // An acknowledgement does not prove that the row is already stored, so the test polls until
    // both exist before dereferencing them.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return model->history().clip(textID).has_value() && model->history().clip(fileID).has_value();
    }));
    const ClipboardClip text = *model->history().clip(textID);
    EXPECT_EQ(text.text, QStringLiteral("Typed on the phone"));
    EXPECT_EQ(text.syncState, ClipboardSyncState::remote);
    // This is the payload's `deviceName`, not its `from` value, "PY-PHONE".
    EXPECT_EQ(text.sourceDevice, QStringLiteral("Py Phone"));
    const ClipboardClip document = *model->history().clip(fileID);
    EXPECT_EQ(document.kind, ClipboardClipKind::file);
    EXPECT_EQ(document.fileName, QStringLiteral("phone.pdf"));
    EXPECT_EQ(document.syncState, ClipboardSyncState::remote);
    // The phone hashed the document before sealing it, so the hashes match only if the history
    // holds the decrypted bytes.
    EXPECT_EQ(QString::fromLatin1(Crypto::sha256(document.data.value()).toHex()),
              lan.value("sentFileSha256").toString());
    const QString manifest = model->transfer().manifestURL().toLocalFile();
    // The file is reopened on every poll, so a manifest that does not exist yet counts as not
    // ready, and later writes are seen.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        QFile stored(manifest);
        return stored.open(QIODevice::ReadOnly) && stored.readAll().contains("For the transfer window");
    }));

    // No phone on the LAN any more: the next clip goes through the relay to the same phone.
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("relay-joined"), 0, std::chrono::seconds(60)).isEmpty());
    // The phone's line shows only its own side. The computer must also have dropped the LAN client
    // and counted the relay peer, or the next clip could be captured before the relay route is in
    // place.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return sync.lanClientCount() == 0 && sync.remoteCloudPeerCount() > 0; }));
    model->handleCapturedClip(TestSupport::textClip(QStringLiteral("Through the relay")));
    // Matching the whole text passes over earlier lines such as "relay-text Copied on the
    // computer", which may come first.
    EXPECT_FALSE(
        phone.waitForLine(QStringLiteral("relay-text Through the relay"), 0, std::chrono::seconds(60))
            .isEmpty())
        << phone.lines().join('\n').toStdString();
    EXPECT_TRUE(phone.stop());
}

} // namespace
