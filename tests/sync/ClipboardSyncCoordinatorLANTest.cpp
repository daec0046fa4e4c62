/*
 * Runs the coordinator's LAN server and a simulated phone in one process, with the test relay as
 * the room. The phone joins for the history, downloads clip files, uploads its own and sends
 * messages or deletions, while the tests watch the clips and events that come out. The server
 * needs the room's session before it serves anyone, and the phone needs the server's port, so a
 * test starts sync, waits for the port and then connects. Calls of the phone run inside
 * whileServing, so that the server can answer them meanwhile. The endpoint itself is announced
 * sealed through the relay, and those frames are checked too.
 */
#include "LanPhone.h"
#include "SyncFixture.h"

#include "lan/MacLocalServer.h"
#include "lan/NetworkAddressDiscovery.h"
#include "relay/LANPeerEndpoint.h"
#include "support/ClipFixtures.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// The coordinator's LAN side against its real LAN server on 127.0.0.1, with a phone that holds the
// room's LAN token, and the test relay as the room.

using namespace SyncFixture;
using TestSupport::LoopbackClient;
using TestSupport::whileServing;

namespace {

EncryptedPayload sealFile(const FileMetadata& metadata) {
    return RoomCrypto::sealPayload(WireJson::encode(metadata), sessionFor(codeA).key);
}

class ClipboardSyncCoordinatorLANTest : public CoordinatorTest {
protected:
    // Has to be set before makeCoordinator, since it is what makes the coordinator run its LAN
    // server.
    ClipboardSyncCoordinatorLANTest() { localServices = true; }

    // Sync running in room A, the LAN server listening with the room's session.
    void startWithServer() {
        startAndJoin();
        // The port is known only after listening has begun, and connectPhone dereferences it. A
        // failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->localServerPort().has_value(); }));
    }

    // Upgrades the connection without joining, so a test that wants the history calls join()
    // itself. Destroying the phone ends its connection.
    std::unique_ptr<LanPhone> connectPhone() {
        auto phone = std::make_unique<LanPhone>(*coordinator->localServerPort(), sessionFor(codeA));
        EXPECT_TRUE(whileServing([&] { return phone->upgrade(); }));
        return phone;
    }

    // An uploaded file waits here under its key until a message names it.
    QString stagedPath(const QString& key) const {
        return QDir(coordinator->localServer().stagingDirectory()).filePath(key + QStringLiteral(".enc"));
    }

    std::optional<TextPayload> openText(const WireMessage& message) const {
        return WireJson::decode<TextPayload>(RoomCrypto::openPayload(message.enc, sessionFor(codeA).key));
    }
    std::optional<FileMetadata> openFile(const WireMessage& message) const {
        return WireJson::decode<FileMetadata>(RoomCrypto::openPayload(message.enc, sessionFor(codeA).key));
    }

    // Counts from the last clearReceived, so a step that expects an exact number has to clear
    // first.
    QList<QJsonObject> advertisements() const {
        return relay.receivedFrames(QStringLiteral("lan-advertise"));
    }

    // An envelope that cannot be read gives nullopt, so the comparison in the test fails instead
    // of an empty optional being dereferenced.
    std::optional<LANPeerEndpoint> advertised(const QJsonObject& frame) const {
        const std::optional<EncryptedPayload> enc =
            EncryptedPayload::fromJsonObject(frame.value(QStringLiteral("enc")).toObject());
        if (!enc)
            return std::nullopt;
        return WireJson::decode<LANPeerEndpoint>(RoomCrypto::openPayload(*enc, sessionFor(codeA).key));
    }
};

TEST_F(ClipboardSyncCoordinatorLANTest, AJoiningPhoneGetsTheClipsReversedThenTheTransferMessages) {
    makeCoordinator();
    const ClipboardClip text = TestSupport::textClip(QStringLiteral("newest text"));
    // This text without text and the image without data below have nothing to offer the phone.
    // Both must be left out, and without disturbing the order of the others.
    ClipboardClip noText = TestSupport::textClip(QStringLiteral("x"));
    noText.text.reset();
    const ClipboardClip noData = TestSupport::imageClip(std::nullopt);
    const ClipboardClip image = TestSupport::imageClip(QByteArray("PNG bytes"));
    const ClipboardClip file = TestSupport::fileClip(QStringLiteral("notes.pdf"), QByteArray("pdf"),
                                                     QStringLiteral("application/pdf"));
    const ClipboardClip link = TestSupport::textClip(QStringLiteral("https://example.org"));
    // The model's list order: its first entry last on the phone.
    coordinator->recentClipsProvider = [&] { return QList{text, noText, noData, image, file, link}; };
    const WireMessage transfer = textMessage(newID(), QStringLiteral("a transfer"), thisDevice, std::nullopt,
                                             QStringLiteral("transfer-text"));
    coordinator->transferHistoryProvider = [&](RoomSession session) {
        EXPECT_EQ(session.roomID, roomA());
        return QList{transfer};
    };
    startWithServer();
    auto phone = connectPhone();
    const QList<WireMessage> history = whileServing([&] { return phone->join(); });

    QStringList ids;
    for (const WireMessage& message : history)
        ids.append(message.id);
    // Compared before the size is asserted, so that a failure prints which ids came and in what
    // order.
    EXPECT_EQ(ids, (QStringList{uuidText(link.id), uuidText(file.id), uuidText(image.id), uuidText(text.id),
                                transfer.id}));
    ASSERT_EQ(history.size(), 5);

    // A link travels as text; the sender is this computer, the device the clip's.
    EXPECT_EQ(history[0].kind, QStringLiteral("text"));
    EXPECT_EQ(history[0].fileKey, std::nullopt);
    EXPECT_EQ(openText(history[0]), (TextPayload{QStringLiteral("https://example.org"), thisDevice,
                                                 QStringLiteral("Test Machine")}));
    // Whole milliseconds: the clip's time in seconds is multiplied by 1000 and the fraction cut
    // off.
    EXPECT_EQ(history[0].ts, qint64(link.createdAt.secondsSince1970 * 1000));

    // Files only described; the nonce is derived from the id and the fingerprint.
    EXPECT_EQ(history[1].kind, QStringLiteral("file"));
    // The key is built from the clip's id in lower case, so the server can find the clip again
    // from the key alone when the phone asks for the file.
    EXPECT_EQ(history[1].fileKey, QStringLiteral("clip-") + uuidText(file.id).toLower());
    EXPECT_EQ(
        openFile(history[1]),
        (FileMetadata{QStringLiteral("notes.pdf"), 3, QStringLiteral("application/pdf"),
                      RoomCrypto::lanIV(uuidText(file.id) + ":" + file.fingerprint, sessionFor(codeA).key),
                      thisDevice, QStringLiteral("Test Machine")}));
    // An image without a name or type gets the defaults.
    const std::optional<FileMetadata> imageMetadata = openFile(history[2]);
    ASSERT_TRUE(imageMetadata.has_value());
    EXPECT_EQ(imageMetadata->name, QStringLiteral("Clipboard Image.png"));
    EXPECT_EQ(imageMetadata->mime, QStringLiteral("image/png"));
    // Transfer messages are passed on just as the provider gave them; the coordinator does not
    // seal them anew.
    EXPECT_EQ(history[4], transfer);
}

TEST_F(ClipboardSyncCoordinatorLANTest, ClipFilesAreServedUnderTheirNonceAndOtherKeysGoToTheTransferStore) {
    makeCoordinator();
    const ClipboardClip image = TestSupport::imageClip(QByteArray("the image's bytes"));
    const ClipboardClip text = TestSupport::textClip(QStringLiteral("only text"));
    coordinator->clipByIDProvider = [&](QUuid id) -> std::optional<ClipboardClip> {
        for (const ClipboardClip& clip : {image, text}) {
            if (clip.id == id)
                return clip;
        }
        return std::nullopt;
    };
    QStringList transferKeys;
    // Records every key it is asked for, which shows not only what was answered but also which
    // requests got this far.
    coordinator->transferFileDataProvider = [&](QString key, RoomSession) -> std::optional<QByteArray> {
        transferKeys.append(key);
        if (key == QStringLiteral("xfer-1234567890"))
            return QByteArray("sealed transfer bytes");
        return std::nullopt;
    };
    startWithServer();
    // No upgrade and no join here: files are fetched with plain requests, which need nothing but
    // the port and the room's session.
    LanPhone phone(*coordinator->localServerPort(), sessionFor(codeA));

    const QString lower = QStringLiteral("clip-") + uuidText(image.id).toLower();
    // The same id in upper case. The key is read as a UUID, so the spelling makes no difference to
    // the clip that is found.
    const QString upper = QStringLiteral("clip-") + uuidText(image.id);
    const auto first = whileServing([&] { return phone.get(lower); });
    const auto again = whileServing([&] { return phone.get(lower); });
    const auto upperCase = whileServing([&] { return phone.get(upper); });
    EXPECT_EQ(first.first, "HTTP/1.1 200 OK");
    EXPECT_EQ(first.second, again.second) << "the same bytes for every answer";
    EXPECT_EQ(upperCase.second, first.second);
    // The nonce depends on the id, the fingerprint and the room key, so the phone can decrypt the
    // download with the one from the metadata it got earlier. A random nonce for each answer would
    // not match it.
    const QString iv = RoomCrypto::lanIV(uuidText(image.id) + ":" + image.fingerprint, sessionFor(codeA).key);
    EXPECT_EQ(RoomCrypto::decryptBytes(iv, first.second, sessionFor(codeA).key), image.data.value());
    // Three requests for an existing clip file and not one reached the transfer store.
    EXPECT_TRUE(transferKeys.isEmpty());

    // A text clip has no file: the whole key goes to the transfer files, which have none either.
    const QString textKey = QStringLiteral("clip-") + uuidText(text.id).toLower();
    EXPECT_EQ(whileServing([&] { return phone.get(textKey); }).first, "HTTP/1.1 404 Not Found");
    // The key is handed on with its prefix, not cut down to the id, so the store sees just what
    // the phone asked for.
    EXPECT_EQ(transferKeys, QStringList{textKey});
    const auto transfer = whileServing([&] { return phone.get(QStringLiteral("xfer-1234567890")); });
    EXPECT_EQ(transfer.second, QByteArray("sealed transfer bytes"));
}

TEST_F(ClipboardSyncCoordinatorLANTest, WhatAPhoneSendsBecomesClipsTransferEventsAndDeletions) {
    makeCoordinator();
    startWithServer();
    auto phone = connectPhone();
    const QString textID = newID();
    const QString ownID = newID();
    const QString transferID = newID();
    const QString ownTransferID = newID();
    whileServing([&] {
        phone->sendMessage(
            textMessage(textID, QStringLiteral("typed on the phone"), phoneDevice, std::nullopt));
        // An echo of this computer's own text is no new clip; its own transfer text is still news.
        phone->sendMessage(textMessage(ownID, QStringLiteral("mine"), thisDevice));
        phone->sendMessage(textMessage(transferID, QStringLiteral("hello"), phoneDevice, std::nullopt,
                                       QStringLiteral("transfer-text")));
        phone->sendMessage(textMessage(ownTransferID, QStringLiteral("me"), thisDevice, std::nullopt,
                                       QStringLiteral("transfer-text")));
        // A message that does not open is dropped.
        WireMessage garbled = textMessage(newID(), QStringLiteral("x"));
        // Swapped after sealing, so the content no longer authenticates under the room's key.
        garbled.enc.ct = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        phone->sendMessage(garbled);
        phone->sendDelete(QStringLiteral("not-a-uuid"));
        phone->sendDelete(textID);
        return true;
    });
    // The deletions are sent last on the same connection, so when both have been reported, the
    // messages before them were handled as well. That makes the checks for missing clips below
    // meaningful without extra waiting.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventsMatching("transferDelete(").size() == 2; }));

    // One clip out of five messages: the echo and the garbled one are dropped, and the two
    // transfer texts go elsewhere. The list records arrivals, so the later deletion of the same id
    // does not take the clip out.
    ASSERT_EQ(clips.size(), 1);
    const ClipboardClip& clip = clips[0];
    EXPECT_EQ(uuidText(clip.id), textID);
    EXPECT_EQ(clip.text, QStringLiteral("typed on the phone"));
    EXPECT_EQ(clip.kind, ClipboardClipKind::text);
    EXPECT_EQ(clip.syncState, ClipboardSyncState::remote);
    EXPECT_EQ(clip.sourceAppName, QStringLiteral("Pellaro"));
    // The message came without a device name, so the name is made from the first six characters of
    // the sender.
    EXPECT_EQ(clip.sourceDevice, QStringLiteral("Device PHONE-"));
    EXPECT_EQ(clip.fingerprint, ClipboardClip::fingerprintFor(ClipboardClipKind::text, clip.text, {}, {}));
    // The server stamps the time of receipt; the rest passes as sent, via the LAN.
    QStringList transfers = eventsMatching("transferText(");
    // The time of receipt differs from run to run and is replaced by a fixed word. The 1 after it
    // marks the LAN; the same event through the relay ends in 0.
    transfers.replaceInStrings(QRegularExpression(QStringLiteral(";\\d+;")), QStringLiteral(";ts;"));
    EXPECT_EQ(transfers, (QStringList{QStringLiteral("transferText(%1;hello;ts;1)").arg(transferID),
                                      QStringLiteral("transferText(%1;me;ts;1)").arg(ownTransferID)}));
    // A deletion that names a clip goes both ways; any other only to the transfers.
    EXPECT_EQ(eventsMatching("remoteDelete("), QStringList{QStringLiteral("remoteDelete(%1)").arg(textID)});
    EXPECT_EQ(eventsMatching("transferDelete("),
              (QStringList{QStringLiteral("transferDelete(not-a-uuid)"),
                           QStringLiteral("transferDelete(%1)").arg(textID)}));
}

TEST_F(ClipboardSyncCoordinatorLANTest, StagedClipFilesAreImportedOrDiscardedAndNeverLeftBehind) {
    makeCoordinator();
    LogCapture log;
    startWithServer();
    auto phone = connectPhone();
    const QByteArray key = sessionFor(codeA).key;
    const QByteArray picture("a photo from the phone");
    // Returns the bytes to upload together with the metadata that fits them. The nonce produced by
    // the encryption has to travel in the metadata, or the file could not be opened again.
    const auto sealedFile = [&](const QByteArray& bytes, const QString& from, const QString& mime) {
        const RoomCrypto::SealedBytes sealed = RoomCrypto::encrypt(bytes, std::nullopt, key);
        return QPair{sealed.sealed, FileMetadata{QStringLiteral("photo.jpg"), bytes.size(), mime, sealed.iv,
                                                 from, QStringLiteral("Pixel")}};
    };
    struct Case {
        const char* name;
        QByteArray body;
        FileMetadata metadata;
        // Grows the staged file before the message names it.
        qint64 stagedSize = -1;
        bool imported = false;
    };
    const auto good = sealedFile(picture, phoneDevice, QStringLiteral("image/jpeg"));
    const auto own = sealedFile(picture, thisDevice, QStringLiteral("image/jpeg"));
    QByteArray tampered = good.first;
    // One flipped bit is enough: authentication covers the whole file, so nothing of the picture
    // may come through.
    tampered[0] = char(tampered[0] ^ 1);
    // The first case alone is imported. The size in the last one is a byte above the largest clip
    // with its 16 bytes of sealing.
    const QList<Case> cases = {
        {"opens", good.first, good.second, -1, true},
        {"tampered", tampered, good.second},
        {"this computer's own", own.first, own.second},
        {"larger than a clip", good.first, good.second, ClipboardClip::maximumDataByteCount + 17},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        clips.clear();
        // Emptied for every case, as the check at the end asks whether this very file was logged.
        LogCapture::lines().clear();
        const QString uploadKey = whileServing([&] { return phone->upload(entry.body); });
        const QString staged = stagedPath(uploadKey);
        // Makes sure that the file was there to begin with; otherwise its absence further down
        // would prove nothing.
        ASSERT_TRUE(QFile::exists(staged));
        if (entry.stagedSize >= 0) {
            ASSERT_TRUE(QFile::resize(staged, entry.stagedSize)); // sparse: no disk is filled
        }
        // The upload key ties the message to the staged file, while the sealed metadata says how
        // to open it and what it is.
        WireMessage message{newID(), 1'717'171'717'171, QStringLiteral("file"), sealFile(entry.metadata),
                            uploadKey};
        whileServing([&] {
            phone->sendMessage(message);
            return true;
        });
        // Imported or discarded, the staged file has to go. This is the one sign that all cases
        // share, so it serves as the end of the handling.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFile::exists(staged); }));
        sendMarkerAndWait();
        // A clip that should not exist gets time to turn up before the list is checked.
        TestSupport::spinEventLoop(std::chrono::milliseconds(50));
        if (entry.imported) {
            ASSERT_EQ(clips.size(), 1);
            // The message says "file"; the kind image comes from the type image/jpeg in the
            // metadata.
            EXPECT_EQ(clips[0].kind, ClipboardClipKind::image);
            EXPECT_EQ(clips[0].data, picture);
            EXPECT_EQ(clips[0].fileName, QStringLiteral("photo.jpg"));
            EXPECT_EQ(clips[0].mimeType, QStringLiteral("image/jpeg"));
            EXPECT_EQ(clips[0].sourceDevice, QStringLiteral("Pixel"));
            EXPECT_EQ(uuidText(clips[0].id), message.id);
        } else {
            EXPECT_TRUE(clips.isEmpty());
            EXPECT_FALSE(LogCapture::lines().isEmpty()) << "a discarded file is logged";
        }
    }
}

TEST_F(ClipboardSyncCoordinatorLANTest, TheEndpointIsAdvertisedOnlyWhileJoinedWithAPortAndAddresses) {
    makeCoordinator();
    startWithServer();
    const quint16 port = *coordinator->localServerPort();
    // On the join, with what discovery found (when it found anything).
    const QStringList found = NetworkAddressDiscovery().currentAddresses();
    if (found.isEmpty()) {
        EXPECT_TRUE(advertisements().isEmpty());
    } else {
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !advertisements().isEmpty(); }));
    }
    relay.clearReceived();

    struct Step {
        const char* name;
        std::function<void()> report;
        // The addresses of the advertisement that follows; none when nothing is sent.
        std::optional<QStringList> advertised;
    };
    // Not in numerical order on purpose: the advertisement has to keep the order in which the
    // addresses were reported.
    const QStringList lan = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
    const QList<Step> steps = {
        {"new addresses, in rank order", [&] { coordinator->handleAddressesChange(lan); }, lan},
        {"the port again", [&] { coordinator->handleListeningChange(port); }, lan},
        // Nothing withdraws it: the earlier one stays in the room.
        {"no port", [&] { coordinator->handleListeningChange(std::nullopt); }, std::nullopt},
        {"addresses without a port",
         [&] { coordinator->handleAddressesChange({QStringLiteral("10.1.1.1")}); }, std::nullopt},
        {"the port back", [&] { coordinator->handleListeningChange(port); },
         QStringList{QStringLiteral("10.1.1.1")}},
        // No addresses known: a fresh look for this one advertisement.
        {"no addresses", [&] { coordinator->handleAddressesChange({}); },
         found.isEmpty() ? std::nullopt : std::make_optional(found)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        relay.clearReceived();
        step.report();
        sendMarkerAndWait();
        // Needed above all for the steps that expect silence, since a late advertisement would
        // otherwise go unnoticed.
        TestSupport::spinEventLoop(std::chrono::milliseconds(100));
        if (!step.advertised) {
            EXPECT_TRUE(advertisements().isEmpty());
            continue;
        }
        // Exactly one for each change, also where the port is reported again with the same value.
        ASSERT_EQ(advertisements().size(), 1);
        EXPECT_EQ(advertisements()[0].value(QStringLiteral("deviceId")).toString(), thisDevice);
        EXPECT_EQ(advertised(advertisements()[0]),
                  (LANPeerEndpoint{thisDevice, coordinator->deviceName(), *step.advertised, port, 1}));
    }

    // Not joined: nothing goes out whatever changes.
    coordinator->stop();
    // Cleared after the stop, so that frames from the time in the room cannot be mistaken for new
    // ones. The two calls below supply both addresses and a port, which leaves the missing room as
    // the one reason for silence.
    relay.clearReceived();
    coordinator->handleAddressesChange(lan);
    coordinator->handleListeningChange(port);
    TestSupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(advertisements().isEmpty());
}

TEST_F(ClipboardSyncCoordinatorLANTest, LANClientsShowInTheStatusAndTheServerInfo) {
    makeCoordinator();
    QList<qint64> lanCounts;
    // Set before the server starts, so that no change in the number of clients is missed.
    coordinator->onLocalServerInfoChange = [&](ClipboardSyncCoordinator::LocalServerInfo info) {
        lanCounts.append(info.lanClientCount);
    };
    startWithServer();
    {
        // The phone lives in this block alone; leaving it closes the connection, which the second
        // half of the test waits for.
        auto phone = connectPhone();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return coordinator->status() == ClipboardSyncCoordinator::Status::lanConnected(1); }));
        EXPECT_EQ(lanCounts.last(), 1);

        // A clip captured now reaches the phone at once, sealed as in its history.
        const ClipboardClip clip = TestSupport::textClip(QStringLiteral("just copied"));
        // The phone is connected but has not joined, and no cloud peer is in the room. Neither
        // keeps the clip from going out over the LAN.
        coordinator->enqueue(clip);
        const std::optional<QJsonObject> frame =
            whileServing([&] { return phone->nextOfType(QStringLiteral("msg")); });
        ASSERT_TRUE(frame.has_value());
        // On the LAN the message sits in an object of its own inside the frame, while frames to
        // the relay carry its fields directly.
        const std::optional<WireMessage> message =
            WireMessage::fromJsonObject(frame->value(QStringLiteral("message")).toObject());
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->id, uuidText(clip.id));
        EXPECT_EQ(openText(*message)->text, QStringLiteral("just copied"));
    }
    // Gone again: back to what the relay says.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return coordinator->status() == ClipboardSyncCoordinator::Status::connected(); }));
    // The count goes back to 0 with the status, so both must follow a closed connection and not
    // just a new one.
    EXPECT_EQ(lanCounts.last(), 0);
    EXPECT_EQ(coordinator->localServerInfo().port, coordinator->localServerPort());
}

TEST_F(ClipboardSyncCoordinatorLANTest, WithoutASessionTheServerRefusesEveryRequest) {
    makeCoordinator();
    // Sync is never started here. The server listens from the moment the coordinator is made, so a
    // port is no sign that a room is being served.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->localServerPort().has_value(); }));
    const QByteArray answer = whileServing([&] {
        return TestSupport::exchange(*coordinator->localServerPort(), "GET /health HTTP/1.1\r\n\r\n");
    });
    // Even the health check is turned away with a 503 while there is no session.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 503 ")) << answer.constData();
}

} // namespace
