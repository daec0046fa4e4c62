#include "platform/Crypto.h"
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace SyncFixture;
using TestSupport::waitUntil;

namespace {

// An independent phone: Python derives the room and its key from the code with the labels written
// out below, joins the room on the test relay as a cloud peer and sends what a phone would.
const char* const phoneScript = R"PY(
import asyncio, base64, hashlib, json, os, sys, uuid
import websockets
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

code, relay = sys.argv[1], sys.argv[2]
key = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-key-v1", 200000, 32)
room = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-room-v1", 200000, 32).hex()
device = "A1B2C3D4-PHONE"

def seal(payload):
    nonce = os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, json.dumps(payload).encode(), None)
    return {"iv": base64.b64encode(nonce).decode(), "ct": base64.b64encode(sealed).decode()}

async def until(ws, wanted):
    while True:
        frame = json.loads(await ws.recv())
        if wanted(frame):
            return frame

async def main():
    async with websockets.connect(relay + "/vault/ws/" + room) as ws:
        await ws.send(json.dumps({"type": "join", "roomId": room, "deviceId": device,
                                  "role": "phone", "mode": "cloud"}))
        await until(ws, lambda f: f["type"] == "history" and f.get("complete"))
        sent = []
        for kind, text, name in [("text", "Hello from the phone", "Test Phone"),
                                 ("text", "https://example.org/page", None),
                                 ("transfer-text", "For the transfer window", "Test Phone")]:
            payload = {"text": text, "from": device}
            if name:
                payload["deviceName"] = name
            message_id = str(uuid.uuid4()).upper()
            await ws.send(json.dumps({"type": "msg", "id": message_id, "kind": kind, "enc": seal(payload)}))
            await until(ws, lambda f: f["type"] == "ack" and f["id"] == message_id)
            sent.append(message_id)
        await ws.send(json.dumps({"type": "delete", "id": sent[0]}))
        await until(ws, lambda f: f["type"] == "delete-ack" and f["id"] == sent[0])
        print(json.dumps({"room": room, "ids": sent}))

asyncio.run(asyncio.wait_for(main(), 60))
)PY";

// The same phone on the receiving side: it collects this machine's clips, opens the text, asks
// "file-url" for the image's key, fetches the URL, opens the body under fileIv and reports it all.
const char* const receivingPhoneScript = R"PY(
import asyncio, base64, hashlib, json, sys, urllib.request, uuid
import websockets
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

code, relay, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
key = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-key-v1", 200000, 32)
room = hashlib.pbkdf2_hmac("sha256", code.encode(), b"pellaro-room-v1", 200000, 32).hex()

def open_sealed(iv, sealed):
    return AESGCM(key).decrypt(base64.b64decode(iv), sealed, None)

async def main():
    report = []
    async with websockets.connect(relay + "/vault/ws/" + room, max_size=None) as ws:
        await ws.send(json.dumps({"type": "join", "roomId": room, "deviceId": "PY-PHONE",
                                  "role": "phone", "mode": "cloud", "skipHistory": True}))
        while len(report) < expected:
            frame = json.loads(await ws.recv())
            if frame["type"] != "msg":
                continue
            message = frame["message"]
            enc = message["enc"]
            payload = json.loads(open_sealed(enc["iv"], base64.b64decode(enc["ct"])))
            entry = {"id": message["id"], "kind": message["kind"], "payload": payload}
            if message["kind"] == "file":
                request = str(uuid.uuid4())
                await ws.send(json.dumps({"type": "file-url", "reqId": request, "key": message["fileKey"],
                                          "transport": "proxy", "roomId": room}))
                while True:
                    reply = json.loads(await ws.recv())
                    if reply.get("reqId") == request:
                        break
                body = await asyncio.get_running_loop().run_in_executor(
                    None, lambda: urllib.request.urlopen(reply["url"], timeout=30).read())
                plain = open_sealed(payload["fileIv"], body)
                entry["sha256"] = hashlib.sha256(plain).hexdigest()
                entry["length"] = len(plain)
            report.append(entry)
    print(json.dumps(report))

asyncio.run(asyncio.wait_for(main(), 60))
)PY";

class PhoneTest : public OutboundTest {};

TEST_F(PhoneTest, TextsFromAnIndependentPhoneComeUpOnceAndTheCursorFollowsTheRelay) {
    makeOutboundCoordinator();
    startAndJoin();
    const TestSupport::ProcessResult phone =
        TestSupport::runPython(QString::fromLatin1(phoneScript), {codeA, relay.baseURL().toString()});
    ASSERT_TRUE(phone.finished);
    ASSERT_EQ(phone.exitCode, 0) << phone.standardError.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(phone.standardOutput.trimmed()).object();
    EXPECT_EQ(report.value("room").toString(), roomA());
    const QJsonArray ids = report.value("ids").toArray();
    ASSERT_EQ(ids.size(), 3);
    const QString first = ids.at(0).toString();

    ASSERT_TRUE(waitUntil([&] { return coordinator->historyCursor() == relay.latestRevision(roomA()); }));
    EXPECT_EQ(coordinator->historyCursor(), 4);
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips.at(0).id, parseUuidText(first));
    EXPECT_EQ(clips.at(0).text, QStringLiteral("Hello from the phone"));
    EXPECT_EQ(clips.at(0).kind, ClipboardClipKind::text);
    EXPECT_EQ(clips.at(0).sourceDevice, QStringLiteral("Test Phone"));
    EXPECT_EQ(clips.at(1).text, QStringLiteral("https://example.org/page"));
    EXPECT_EQ(clips.at(1).kind, ClipboardClipKind::link);
    EXPECT_EQ(clips.at(1).sourceDevice, QStringLiteral("Device A1B2C3"));
    EXPECT_EQ(eventsMatching(QStringLiteral("transferText")).size(), 1);
    EXPECT_TRUE(eventsMatching(QStringLiteral("transferText")).first().contains("For the transfer window"));
    EXPECT_EQ(eventsMatching(QStringLiteral("remoteDelete")), QStringList{"remoteDelete(" + first + ")"});
    EXPECT_EQ(eventsMatching(QStringLiteral("transferDelete")), QStringList{"transferDelete(" + first + ")"});

    // A forced reconnect asks for what came after the cursor: nothing comes up twice.
    const qsizetype eventCount = events.size();
    relay.abortConnections();
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->connectionGeneration() == 2 && coordinator->isSignalingConnected(); }));
    sendMarkerAndWait();
    EXPECT_EQ(relay.receivedFrames(QStringLiteral("join")).last().value("cursor").toInteger(), 4);
    EXPECT_EQ(clips.size(), 2);
    EXPECT_TRUE(eventsMatching(QStringLiteral("transferText")).size() == 1);
    for (const QString& event : events.mid(eventCount))
        EXPECT_TRUE(event.startsWith("status") || event.startsWith("info")) << event.toStdString();
}

TEST_F(PhoneTest, AnIndependentPhoneOpensThisMachinesTextAndImage) {
    makeOutboundCoordinator();
    const QByteArray image = Crypto::randomBytes(70'000);
    const QUuid text = addText(QStringLiteral("From the desktop: café ☕"));
    const QUuid picture =
        addFile(ClipboardClipKind::image, image, QStringLiteral("screen.png"), QStringLiteral("image/png"));
    startAndJoin();
    const TestSupport::ProcessResult phone = TestSupport::runPython(
        QString::fromLatin1(receivingPhoneScript), {codeA, relay.baseURL().toString(), QStringLiteral("2")});
    ASSERT_TRUE(phone.finished);
    ASSERT_EQ(phone.exitCode, 0) << phone.standardError.toStdString();
    const QJsonArray report = QJsonDocument::fromJson(phone.standardOutput.trimmed()).array();
    ASSERT_EQ(report.size(), 2) << phone.standardOutput.toStdString();

    const QJsonObject first = report.at(0).toObject();
    EXPECT_EQ(first.value("id").toString(), uuidText(text));
    EXPECT_EQ(first.value("kind").toString(), QStringLiteral("text"));
    EXPECT_EQ(first.value("payload").toObject().value("text").toString(),
              QStringLiteral("From the desktop: café ☕"));
    EXPECT_EQ(first.value("payload").toObject().value("from").toString(), thisDevice);

    const QJsonObject second = report.at(1).toObject();
    EXPECT_EQ(second.value("id").toString(), uuidText(picture));
    EXPECT_EQ(second.value("kind").toString(), QStringLiteral("file"));
    const QJsonObject metadata = second.value("payload").toObject();
    EXPECT_EQ(metadata.value("name").toString(), QStringLiteral("screen.png"));
    EXPECT_EQ(metadata.value("mime").toString(), QStringLiteral("image/png"));
    EXPECT_EQ(metadata.value("size").toInteger(), image.size());
    EXPECT_EQ(metadata.value("from").toString(), thisDevice);
    EXPECT_EQ(second.value("length").toInteger(), image.size());
    EXPECT_EQ(second.value("sha256").toString(), QString::fromLatin1(Crypto::sha256(image).toHex()));
    ASSERT_TRUE(waitUntil([&] { return store.value(picture).syncState == ClipboardSyncState::synced; }));
}

} // namespace
