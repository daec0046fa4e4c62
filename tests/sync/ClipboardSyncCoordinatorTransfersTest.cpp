/*
 * Runs the coordinator's outgoing transfers, deletions and downloads against a test relay and a
 * phone, and checks which path each one takes and how it fails. setUp brings the relay link and
 * the phone to a chosen state step by step, since the LAN port has to be known before the phone
 * can connect. A test then starts a coordinator task, waits for its outcome through finished, and
 * looks at what reached the phone's socket or the relay's record. Payloads are opened with the key
 * derived from room A's code, so the checks cover the sealed content as well as the route.
 */
#include "LanPhone.h"
#include "SyncFixture.h"

#include "lan/MacLocalServer.h"
#include "relay/CryptoError.h"
#include "relay/RoomConnectionError.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"
#include "support/SyncSettings.h"
#include "support/TaskOutcome.h"
#include "transfer/MacTransferStore.h"

#include <QFile>
#include <QJsonDocument>

// The transfer bridge over the test relay and the coordinator's real LAN server, with a phone on
// 127.0.0.1 holding the room's LAN token.

using namespace SyncFixture;
using TestSupport::startRecording;
using TestSupport::whileServing;

namespace {

using SentFile = ClipboardSyncCoordinator::SentTransferFile;

// Starts the task and blocks until it has ended, so two sends written one after the other also
// happen in that order. A wait that runs out is reported as a failed expectation, and the outcome
// is returned all the same, still without a result.
template <class T>
std::shared_ptr<TestSupport::TaskOutcome<T>> finished(QCoro::Task<T> task) {
    auto outcome = startRecording(std::move(task));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
    return outcome;
}

// Empty both when the task succeeded and when it failed with another type of error, so comparing
// the result with a Kind fails in either case.
template <class T>
std::optional<RoomConnectionError::Kind> roomErrorOf(const TestSupport::TaskOutcome<T>& outcome) {
    const std::optional<RoomConnectionError> error = outcome.template errorAs<RoomConnectionError>();
    return error ? std::make_optional(error->kind()) : std::nullopt;
}

class TransferBridgeTest : public CoordinatorTest {
protected:
    // The base fixture leaves the LAN server out by default. The flag has to be set before
    // makeCoordinator reads it, which the constructor guarantees.
    TransferBridgeTest() { localServices = true; }

    enum class Relay { none, joining, joined };

    // Sync in room A in the relay state asked for, and a phone on the LAN when asked.
    void setUp(Relay relayState, bool lanClient) {
        makeCoordinator();
        // The coordinator exists but was never started, so there is no session to send in.
        if (relayState == Relay::none)
            return;
        // The silence has to be in place before start, which sets the join going. The coordinator
        // then has a session while isSignalingConnected stays false.
        if (relayState == Relay::joining)
            relay.behaviour().joinReply = TestRelay::JoinReply::silence;
        coordinator->start(codeA, std::nullopt);
        // The session appears some time after start returns. In the joining state this is the only
        // sign that the room is set up, as the relay never confirms the join.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->session().has_value(); }));
        if (relayState == Relay::joined) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->isSignalingConnected(); }));
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->localServerPort().has_value(); }));
        if (!lanClient)
            return;
        // The phone derives its token from the same room code, which is why the server accepts it
        // without any pairing step.
        phone = std::make_unique<LanPhone>(*coordinator->localServerPort(), sessionFor(codeA));
        ASSERT_TRUE(whileServing([&] { return phone->upgrade(); }));
        // The phone having read its 101 answer does not prove that the coordinator has counted it
        // yet. A send made before the count is 1 could still choose the relay.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator->lanClientCount() == 1; }));
    }

    // The message of the next "msg" frame the phone gets.
    std::optional<WireMessage> phoneMessage() {
        const std::optional<QJsonObject> frame = whileServing([&] { return phone->nextOfType("msg"); });
        if (!frame)
            return std::nullopt;
        return WireMessage::fromJsonObject(frame->value(QStringLiteral("message")).toObject());
    }

    // Opens with room A's key. A payload that does not decode into the wanted type throws at
    // value(), which fails the test.
    template <class Payload>
    static Payload opened(const EncryptedPayload& enc) {
        return WireJson::decode<Payload>(RoomCrypto::openPayload(enc, sessionFor(codeA).key)).value();
    }

    // The file is flushed and closed when it goes out of scope, before the caller uses the path.
    // The name is fixed, so two files can exist side by side only because each call asks for a
    // temporary folder of its own.
    QString writeFile(const QByteArray& bytes) {
        const QString path = TestSupport::makeTemporaryFolder() + QStringLiteral("/sent.bin");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Null unless setUp was asked for a phone. As a member of the derived class it is destroyed,
    // and its socket with it, before the base fixture tears down the coordinator.
    std::unique_ptr<LanPhone> phone;
};

// Walks through the relay and phone states with one text and one file each. A phone on the LAN
// wins even over a joined relay, and a session whose join is still unanswered counts as not
// connected when there is no phone.
TEST_F(TransferBridgeTest, ATextOrFileTakesTheLANWhenAPhoneIsThereElseTheJoinedRelay) {
    struct Case {
        const char* name;
        Relay relayState;
        bool lanClient;
        // What the sends give: via the LAN, through the relay, or not connected.
        enum { lan, throughRelay, disconnected } path;
    };
    const QList<Case> cases = {
        {"no session", Relay::none, false, Case::disconnected},
        {"relay joined", Relay::joined, false, Case::throughRelay},
        {"relay joined and a phone on the LAN", Relay::joined, true, Case::lan},
        {"relay joining and a phone on the LAN", Relay::joining, true, Case::lan},
        {"relay joining", Relay::joining, false, Case::disconnected},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Each row starts from nothing: the phone goes first, then the coordinator, then the work
        // they left behind. Only after that is the relay put back to its defaults, or the silence
        // of a joining row would carry over to the row after it.
        phone.reset();
        coordinator.reset();
        TestSupport::finishBackgroundWork();
        TestRelay::Behaviour fresh;
        relay.behaviour() = fresh;
        relay.clearReceived();
        ASSERT_NO_FATAL_FAILURE(setUp(entry.relayState, entry.lanClient));
        // Compared as a difference later, so requests made in earlier rows do not matter.
        const qsizetype uploadsBefore = relay.httpRequests().size();

        const QString textID = newID();
        auto text = finished(coordinator->sendTransferText(textID, QStringLiteral("hello phone")));
        const QString fileID = newID();
        const QString path = writeFile("file bytes");
        // The declared size of 10 is the length of "file bytes".
        auto file = finished(coordinator->sendTransferFile(
            fileID, QUrl::fromLocalFile(path), QStringLiteral("a.txt"), QStringLiteral("text/plain"), 10));

        if (entry.path == Case::disconnected) {
            EXPECT_EQ(roomErrorOf(*text), RoomConnectionError::Kind::disconnected);
            EXPECT_EQ(text->errorAs<RoomConnectionError>()->localizedDescription(),
                      QStringLiteral("The room is not connected."));
            EXPECT_EQ(roomErrorOf(*file), RoomConnectionError::Kind::disconnected);
            EXPECT_TRUE(relay.receivedFrames(QStringLiteral("msg")).isEmpty());
            continue;
        }
        // The value tells the path, true for the LAN and false for the relay. A failed send has no
        // value at all, so a relay row cannot pass by failing.
        ASSERT_EQ(text->value, std::make_optional(entry.path == Case::lan));
        ASSERT_TRUE(file->value.has_value());
        EXPECT_EQ(file->value->viaLAN, entry.path == Case::lan);
        if (entry.path == Case::lan) {
            // Only the phones on the LAN get them; the relay sees neither.
            const std::optional<WireMessage> sentText = phoneMessage();
            ASSERT_TRUE(sentText.has_value());
            EXPECT_EQ(sentText->id, textID);
            EXPECT_EQ(sentText->kind, QStringLiteral("transfer-text"));
            EXPECT_EQ(opened<TextPayload>(sentText->enc),
                      (TextPayload{QStringLiteral("hello phone"), thisDevice, coordinator->deviceName()}));
            const std::optional<WireMessage> sentFile = phoneMessage();
            ASSERT_TRUE(sentFile.has_value());
            EXPECT_EQ(sentFile->kind, QStringLiteral("transfer-file"));
            // The key on the wire and the key handed back to the caller have to agree, as the
            // phone asks for the file by the first while the Mac knows it by the second.
            EXPECT_EQ(sentFile->fileKey, file->value->fileKey);
            EXPECT_EQ(file->value->fileKey, QStringLiteral("xfer-") + fileID.toLower());
            EXPECT_TRUE(relay.receivedFrames(QStringLiteral("msg")).isEmpty());
            EXPECT_EQ(relay.httpRequests().size(), uploadsBefore);
            continue;
        }
        // Through the relay: the text as it is, the file uploaded sealed under the granted key.
        const QList<QJsonObject> frames = relay.receivedFrames(QStringLiteral("msg"));
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(frames[0].value(QStringLiteral("kind")).toString(), QStringLiteral("transfer-text"));
        EXPECT_EQ(frames[1].value(QStringLiteral("kind")).toString(), QStringLiteral("transfer-file"));
        EXPECT_EQ(frames[1].value(QStringLiteral("fileKey")).toString(), file->value->fileKey);
        const FileMetadata metadata = opened<FileMetadata>(
            EncryptedPayload::fromJsonObject(frames[1].value(QStringLiteral("enc")).toObject()).value());
        // The size is that of the plain file. The stored bytes are longer, since sealing adds a
        // tag.
        EXPECT_EQ(metadata.size, 10);
        EXPECT_EQ(metadata.name, QStringLiteral("a.txt"));
        // The nonce travels inside the sealed metadata, so a receiver needs only the message and
        // the room key to open the stored file.
        EXPECT_EQ(RoomCrypto::decryptBytes(metadata.fileIv, relay.file(file->value->fileKey).value(),
                                           sessionFor(codeA).key),
                  QByteArray("file bytes"));
        // The relay's revisions move the cursor.
        EXPECT_EQ(eventsMatching("cursor(").last(),
                  QStringLiteral("cursor(%1)").arg(relay.latestRevision(roomA())));
    }
}

// Both limits are inclusive, so each is tried at the last size that passes and at one more.
TEST_F(TransferBridgeTest, TheLimitsOfASealedTextAndOfALANFile) {
    ASSERT_NO_FATAL_FAILURE(setUp(Relay::joined, true));
    // The sealed ct of a text is the base64 of its JSON and the tag: 614,400 characters hold
    // 460,800 bytes, of which 16 are the tag.
    const qsizetype overhead =
        WireJson::encode(TextPayload{QString(), thisDevice, coordinator->deviceName()}).size();
    // Each ASCII letter adds exactly one byte to the JSON, so the letters may fill whatever the
    // empty payload leaves. One letter more makes 460,801 bytes with the tag, and base64 rounds
    // that up to 614,404 characters.
    const qsizetype fits = 460'784 - overhead;
    auto atLimit = finished(coordinator->sendTransferText(newID(), QString(fits, QLatin1Char('a'))));
    EXPECT_EQ(atLimit->value, std::make_optional(true));
    auto beyond = finished(coordinator->sendTransferText(newID(), QString(fits + 1, QLatin1Char('a'))));
    ASSERT_EQ(roomErrorOf(*beyond), RoomConnectionError::Kind::fileTooLarge);
    // The limit reported counts the sealed base64 characters, not the bytes of the text.
    EXPECT_EQ(beyond->errorAs<RoomConnectionError>()->limitInBytes(), 614'400);

    // A LAN file is only described, never read here: a path that names nothing still goes.
    const QUrl nowhere = QUrl::fromLocalFile(QStringLiteral("/nonexistent/pellaro/file"));
    // 1,073,741,824 is 1024 cubed, the largest size accepted for the LAN.
    auto largest =
        finished(coordinator->sendTransferFile(newID(), nowhere, QStringLiteral("big.iso"),
                                               QStringLiteral("application/octet-stream"), 1'073'741'824));
    EXPECT_TRUE(largest->value.has_value());
    auto tooLarge =
        finished(coordinator->sendTransferFile(newID(), nowhere, QStringLiteral("big.iso"),
                                               QStringLiteral("application/octet-stream"), 1'073'741'825));
    ASSERT_EQ(roomErrorOf(*tooLarge), RoomConnectionError::Kind::fileTooLarge);
    EXPECT_EQ(tooLarge->errorAs<RoomConnectionError>()->limitInBytes(), 1'073'741'824);
}

// The upper-case id shows the two treatments apart: the key is lowered, while the seed
// "xfer:id:size" keeps the letters as given. Lowering both would give another nonce.
TEST_F(TransferBridgeTest, ALANFileKeyIsInLowerCaseAndItsNonceSeedKeepsTheId) {
    ASSERT_NO_FATAL_FAILURE(setUp(Relay::joined, true));
    const QString id = QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789");
    // The file holds a single byte, yet the metadata carries 1234567: on the LAN the declared size
    // is what counts, for the nonce too.
    auto sent = finished(coordinator->sendTransferFile(id, QUrl::fromLocalFile(writeFile("x")),
                                                       QStringLiteral("photo.png"),
                                                       QStringLiteral("image/png"), 1234567));
    ASSERT_TRUE(sent->value.has_value());
    EXPECT_EQ(sent->value->fileKey, QStringLiteral("xfer-abcdef01-2345-6789-abcd-ef0123456789"));
    const std::optional<WireMessage> message = phoneMessage();
    ASSERT_TRUE(message.has_value());
    const FileMetadata metadata = opened<FileMetadata>(message->enc);
    EXPECT_EQ(metadata.fileIv,
              RoomCrypto::lanIV(QStringLiteral("xfer:ABCDEF01-2345-6789-ABCD-EF0123456789:1234567"),
                                sessionFor(codeA).key));
    // The transfer store has to derive the same nonce by itself, or the bytes it seals would not
    // open with the metadata sent here.
    EXPECT_EQ(metadata.fileIv, MacTransferStore::lanFileIV(id, 1234567, sessionFor(codeA).key));
    EXPECT_EQ(metadata.size, 1234567);
}

TEST_F(TransferBridgeTest, ARelayFileIsCheckedAgainstTheGrantBeforeItIsRead) {
    ASSERT_NO_FATAL_FAILURE(setUp(Relay::joined, false));
    // Eight plain bytes pass although their sealed form is longer, so the grant is compared with
    // the declared size of the file.
    relay.behaviour().maxBytes = 8;
    const QUrl eight = QUrl::fromLocalFile(writeFile("12345678"));
    auto fits = finished(
        coordinator->sendTransferFile(newID(), eight, QStringLiteral("a"), QStringLiteral("text/plain"), 8));
    EXPECT_TRUE(fits->value.has_value());
    const qsizetype uploads = relay.httpRequests().size();

    const QUrl nine = QUrl::fromLocalFile(writeFile("123456789"));
    auto over = finished(
        coordinator->sendTransferFile(newID(), nine, QStringLiteral("a"), QStringLiteral("text/plain"), 9));
    ASSERT_EQ(roomErrorOf(*over), RoomConnectionError::Kind::fileTooLarge);
    EXPECT_EQ(over->errorAs<RoomConnectionError>()->limitInBytes(), 8);
    EXPECT_EQ(relay.httpRequests().size(), uploads) << "nothing was uploaded";

    // The eight-byte file already passed the size check, so this failure can only come from the
    // scripted answer to the upload.
    relay.scriptHttpReply({500});
    auto refused = finished(
        coordinator->sendTransferFile(newID(), eight, QStringLiteral("a"), QStringLiteral("text/plain"), 8));
    ASSERT_EQ(roomErrorOf(*refused), RoomConnectionError::Kind::server);
    EXPECT_EQ(refused->errorAs<RoomConnectionError>()->localizedDescription(),
              QStringLiteral("Transfer file upload failed."));
    // None of these ends the link.
    EXPECT_TRUE(coordinator->isSignalingConnected());
}

TEST_F(TransferBridgeTest, ADeletionGoesToEveryPathThereIs) {
    ASSERT_NO_FATAL_FAILURE(setUp(Relay::joined, true));
    const QString id = newID();
    auto both = finished(coordinator->deleteTransferMessage(id));
    EXPECT_FALSE(both->error);
    const std::optional<QJsonObject> lan = whileServing([&] { return phone->nextOfType("delete"); });
    ASSERT_TRUE(lan.has_value());
    EXPECT_EQ(lan->value(QStringLiteral("id")).toString(), id);
    ASSERT_EQ(relay.receivedFrames(QStringLiteral("delete")).size(), 1);
    EXPECT_EQ(relay.receivedFrames(QStringLiteral("delete"))[0].value(QStringLiteral("id")).toString(), id);

    // A relay that refuses it changes nothing here.
    relay.behaviour().errorReplies.insert(QStringLiteral("delete"), QStringLiteral("nope"));
    auto refused = finished(coordinator->deleteTransferMessage(newID()));
    EXPECT_FALSE(refused->error);

    // With neither path, nothing happens and nothing is reported.
    coordinator->stop();
    relay.clearReceived();
    // Copied after stop, so that reports made by stopping are not taken for reports of the
    // deletion.
    const QStringList before = events;
    auto neither = finished(coordinator->deleteTransferMessage(newID()));
    EXPECT_FALSE(neither->error);
    EXPECT_TRUE(relay.receivedFrames(QStringLiteral("delete")).isEmpty());
    EXPECT_EQ(events, before);
}

TEST_F(TransferBridgeTest, DownloadsOpenTheRelaysFileOrFail) {
    ASSERT_NO_FATAL_FAILURE(setUp(Relay::joined, false));
    const QByteArray plain("a file from the phone");
    // Without a nonce given, encrypt supplies one and returns it beside the sealed bytes. The
    // metadata has to carry that very nonce.
    const RoomCrypto::SealedBytes sealed = RoomCrypto::encrypt(plain, std::nullopt, sessionFor(codeA).key);
    const FileMetadata metadata{QStringLiteral("a.txt"), plain.size(), QStringLiteral("text/plain"),
                                sealed.iv, phoneDevice};
    relay.putFile(QStringLiteral("k1"), sealed.sealed);
    auto ok = finished(coordinator->downloadTransferFile(QStringLiteral("k1"), metadata));
    EXPECT_EQ(ok->value, std::make_optional(plain));

    // The file is still stored under k1, so the failure comes from the scripted status alone.
    relay.scriptHttpReply({404});
    auto missing = finished(coordinator->downloadTransferFile(QStringLiteral("k1"), metadata));
    ASSERT_EQ(roomErrorOf(*missing), RoomConnectionError::Kind::server);
    EXPECT_EQ(missing->errorAs<RoomConnectionError>()->localizedDescription(),
              QStringLiteral("Transfer file download failed."));

    QByteArray tampered = sealed.sealed;
    // Flipping one bit keeps the length right, so the download itself succeeds and the
    // authentication tag is what fails. The error is therefore a CryptoError and not a room error.
    tampered[3] = char(tampered[3] ^ 0x20);
    relay.putFile(QStringLiteral("k2"), tampered);
    auto forged = finished(coordinator->downloadTransferFile(QStringLiteral("k2"), metadata));
    EXPECT_TRUE(forged->errorAs<CryptoError>().has_value());

    // More than the file described is never taken.
    relay.putFile(QStringLiteral("k3"), sealed.sealed + "more");
    // Four bytes too many end in invalidResponse rather than a CryptoError, which shows that the
    // length is refused and not the decryption.
    auto longer = finished(coordinator->downloadTransferFile(QStringLiteral("k3"), metadata));
    EXPECT_EQ(roomErrorOf(*longer), RoomConnectionError::Kind::invalidResponse);

    // k1 could be downloaded before, so only the ended session explains the failure.
    coordinator->stop();
    auto stopped = finished(coordinator->downloadTransferFile(QStringLiteral("k1"), metadata));
    EXPECT_EQ(roomErrorOf(*stopped), RoomConnectionError::Kind::disconnected);
}

} // namespace
