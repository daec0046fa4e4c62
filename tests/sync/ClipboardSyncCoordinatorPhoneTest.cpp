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

class PhoneTest : public CoordinatorTest {};

TEST_F(PhoneTest, TextsFromAnIndependentPhoneComeUpOnceAndTheCursorFollowsTheRelay) {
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

} // namespace
