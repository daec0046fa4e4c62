#include "platform/ByteCountFormatter.h"
#include "platform/Crypto.h"
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

#include <QJsonArray>

using namespace SyncFixture;
using TestSupport::spinEventLoop;
using TestSupport::waitUntil;
using Reply = TestRelay::HttpReply;

namespace {

class RelayFilesTest : public OutboundTest {
protected:
    // The metadata the coordinator sealed into its "file" message.
    FileMetadata sentMetadata(const QJsonObject& frame) const {
        const std::optional<EncryptedPayload> enc =
            EncryptedPayload::fromJsonObject(frame.value("enc").toObject());
        return *WireJson::decode<FileMetadata>(RoomCrypto::openPayload(*enc, sessionFor(codeA).key));
    }

    // A file clip from the phone: its sealed bytes stored behind a key, and its "file" message.
    WireMessage phoneFile(const QString& id, const QByteArray& bytes, const QString& mime, const QString& key,
                          std::optional<qint64> announcedSize = std::nullopt) {
        const RoomCrypto::SealedBytes sealed =
            RoomCrypto::encrypt(bytes, std::nullopt, sessionFor(codeA).key);
        relay.putFile(key, sealed.sealed);
        const FileMetadata metadata{QStringLiteral("shot.bin"),
                                    announcedSize.value_or(bytes.size()),
                                    mime,
                                    sealed.iv,
                                    phoneDevice,
                                    std::nullopt};
        WireMessage message{id, 1'717'171'717'171, QStringLiteral("file"),
                            RoomCrypto::sealPayload(WireJson::encode(metadata), sessionFor(codeA).key)};
        message.fileKey = key;
        return message;
    }
};

// --- uploads ----------------------------------------------------------------------------------

TEST_F(RelayFilesTest, UploadsEndAsTheHostAnswers) {
    const QByteArray bytes = Crypto::randomBytes(3000);
    enum class Outcome { synced, rejected, pending };
    struct Case {
        const char* name;
        qint64 maxBytes;
        std::optional<Reply> reply;
        Outcome outcome;
        QString rejection;
    };
    const QString tooLarge = QStringLiteral("This file is larger than the room limit of %1.");
    const QString uploadFailed = QStringLiteral("Clipboard file upload failed.");
    const Case cases[] = {
        {"a limit equal to the size", 3000, std::nullopt, Outcome::synced, {}},
        {"a limit one byte less", 2999, std::nullopt, Outcome::rejected, tooLarge.arg(formatByteCount(2999))},
        {"201", 3000, Reply{201}, Outcome::synced, {}},
        {"204", 3000, Reply{204, QByteArray()}, Outcome::synced, {}},
        {"403", 3000, Reply{403}, Outcome::rejected, uploadFailed},
        {"413", 3000, Reply{413}, Outcome::rejected, uploadFailed},
        {"500", 3000, Reply{500}, Outcome::pending, {}},
        {"408", 3000, Reply{408}, Outcome::pending, {}},
        {"429", 3000, Reply{429}, Outcome::pending, {}},
        {"cut short",
         3000,
         Reply{200, QByteArray(400, 'x'), Reply::Delivery::cutShort},
         Outcome::pending,
         {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        coordinator.reset();
        phone.reset();
        relay.clearReceived();
        relay.behaviour().maxBytes = testCase.maxBytes;
        if (testCase.reply)
            relay.scriptHttpReply(*testCase.reply);
        const qsizetype requestsBefore = relay.httpRequests().size();
        const QUuid id =
            addFile(ClipboardClipKind::image, bytes, QStringLiteral("shot.png"), QStringLiteral("image/png"));
        events.clear();
        makeOutboundCoordinator();
        LogCapture log;
        startWithPhone();
        if (testCase.outcome == Outcome::pending)
            ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
        else
            ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState != ClipboardSyncState::pending; }));
        coordinator->stop();
        switch (testCase.outcome) {
        case Outcome::synced:
            EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::synced);
            EXPECT_EQ(relay.receivedFrames(QStringLiteral("msg")).size(), 1);
            break;
        case Outcome::rejected:
            EXPECT_EQ(eventsMatching(QStringLiteral("rejected")),
                      QStringList{"rejected(shot.png;" + testCase.rejection + ")"});
            EXPECT_EQ(log.lines(),
                      QStringList{"error: Skipping an unsyncable clipboard item: " + testCase.rejection});
            EXPECT_TRUE(relay.receivedFrames(QStringLiteral("msg")).isEmpty());
            break;
        case Outcome::pending:
            EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::pending);
            EXPECT_TRUE(relay.receivedFrames(QStringLiteral("msg")).isEmpty());
            ASSERT_FALSE(log.lines().isEmpty());
            EXPECT_TRUE(log.lines().first().startsWith("Cloud sync paused after a recoverable failure: "));
            // The logged text names no URL: granted URLs can carry tokens.
            EXPECT_FALSE(log.lines().first().contains("127.0.0.1")) << log.lines().first().toStdString();
            break;
        }
        // Only a slot within the limit is uploaded.
        EXPECT_EQ(relay.httpRequests().size() - requestsBefore, testCase.maxBytes < 3000 ? 0 : 1);
        store[id].syncState = ClipboardSyncState::localOnly;
    }
}

TEST_F(RelayFilesTest, AnUploadSendsTheSealedBytesWithTheSlotsHeadersOnlyThenDescribesTheFile) {
    relay.behaviour().uploadMethod = QStringLiteral("POST");
    relay.behaviour().uploadHeaders =
        QJsonObject{{"x-upload-token", "t0k3n"}, {"Content-Type", "application/x-sealed"}};
    makeOutboundCoordinator();
    const QByteArray bytes = Crypto::randomBytes(5000);
    const QUuid image = addFile(ClipboardClipKind::image, bytes);
    const QUuid file = addFile(ClipboardClipKind::file, QByteArray("plain bytes"));
    const QUuid named = addFile(ClipboardClipKind::file, QByteArray("pdf"), QStringLiteral("a.pdf"),
                                QStringLiteral("application/pdf"));
    startWithPhone();
    ASSERT_TRUE(waitUntil([&] { return store.value(named).syncState == ClipboardSyncState::synced; }));
    EXPECT_EQ(store.value(image).syncState, ClipboardSyncState::synced);
    EXPECT_EQ(store.value(file).syncState, ClipboardSyncState::synced);

    const QList<TestRelay::HttpRequest> requests = relay.httpRequests();
    ASSERT_EQ(requests.size(), 3);
    QStringList names;
    for (const auto& [name, value] : requests.first().headers)
        names.append(QString::fromLatin1(name).toLower());
    names.sort();
    EXPECT_EQ(requests.first().method, QStringLiteral("POST"));
    // Qt's own transport fields, and of ours only the slot's: no cookie, no credentials.
    EXPECT_EQ(names, (QStringList{"accept-encoding", "accept-language", "connection", "content-length",
                                  "content-type", "host", "user-agent", "x-upload-token"}));
    for (const auto& [name, value] : requests.first().headers) {
        if (name.toLower() == "content-type") {
            EXPECT_EQ(value, QByteArray("application/x-sealed"));
        }
    }

    const QList<QJsonObject> messages = relay.receivedFrames(QStringLiteral("msg"));
    ASSERT_EQ(messages.size(), 3);
    struct Expected {
        QString name;
        QString mime;
    };
    const Expected expected[] = {{"Clipboard Image.png", "image/png"},
                                 {"Clipboard File", "application/octet-stream"},
                                 {"a.pdf", "application/pdf"}};
    const QByteArray plain[] = {bytes, QByteArray("plain bytes"), QByteArray("pdf")};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const QJsonObject& frame = messages.at(index);
        EXPECT_EQ(frame.value("kind").toString(), QStringLiteral("file"));
        const FileMetadata metadata = sentMetadata(frame);
        EXPECT_EQ(metadata.name, expected[index].name);
        EXPECT_EQ(metadata.mime, expected[index].mime);
        EXPECT_EQ(metadata.size, plain[index].size());
        EXPECT_EQ(metadata.from, thisDevice);
        EXPECT_TRUE(metadata.deviceName.has_value());
        // The body stored under the granted key opens under the described nonce.
        const std::optional<QByteArray> stored = relay.file(frame.value("fileKey").toString());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->size(), plain[index].size() + 16);
        EXPECT_EQ(RoomCrypto::decryptBytes(metadata.fileIv, *stored, sessionFor(codeA).key), plain[index]);
    }
    // Two fresh nonces per clip: the body's and the description's.
    EXPECT_NE(sentMetadata(messages.at(0)).fileIv,
              messages.at(0).value("enc").toObject().value("iv").toString());
}

TEST_F(RelayFilesTest, AGrantThatWouldSendOurBytesElsewhereIsRefusedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::optional<QString> method;
        std::optional<QString> url;
        std::optional<QJsonObject> headers;
    };
    const QString port = QString::number(relay.httpBaseURL().port());
    const Case cases[] = {
        {"a GET", QStringLiteral("GET"), std::nullopt, std::nullopt},
        {"a method in lower case", QStringLiteral("put"), std::nullopt, std::nullopt},
        {"user info in the URL", std::nullopt, "http://user:secret@127.0.0.1:" + port + "/upload/x",
         std::nullopt},
        {"a file URL", std::nullopt, QStringLiteral("file:///etc/passwd"), std::nullopt},
        {"Host", std::nullopt, std::nullopt, QJsonObject{{"Host", "elsewhere.example"}}},
        {"Cookie", std::nullopt, std::nullopt, QJsonObject{{"cookie", "a=b"}}},
        {"Connection", std::nullopt, std::nullopt, QJsonObject{{"CONNECTION", "upgrade"}}},
        {"Content-Length", std::nullopt, std::nullopt, QJsonObject{{"Content-Length", "1"}}},
        {"Transfer-Encoding", std::nullopt, std::nullopt, QJsonObject{{"Transfer-Encoding", "chunked"}}},
        {"Proxy-*", std::nullopt, std::nullopt, QJsonObject{{"Proxy-Authorization", "Basic eA=="}}},
        {"a name that is no token", std::nullopt, std::nullopt, QJsonObject{{"X Bad", "1"}}},
        {"a line break in a value", std::nullopt, std::nullopt, QJsonObject{{"X-Ok", "1\r\nX-Injected: 2"}}},
        {"a NUL in a value", std::nullopt, std::nullopt, QJsonObject{{"X-Ok", QString(QChar(u'\0'))}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        coordinator.reset();
        phone.reset();
        relay.behaviour().uploadMethod = testCase.method;
        relay.behaviour().uploadURL = testCase.url;
        relay.behaviour().uploadHeaders = testCase.headers;
        events.clear();
        const QUuid id = addFile(ClipboardClipKind::file, QByteArray("bytes"));
        makeOutboundCoordinator();
        startWithPhone();
        ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
        coordinator->stop();
        EXPECT_TRUE(relay.httpRequests().isEmpty());
        EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::pending);
        store[id].syncState = ClipboardSyncState::localOnly;
    }
}

// --- downloads --------------------------------------------------------------------------------

TEST_F(RelayFilesTest, DownloadsOpenIntoRemoteClipsOrAreDroppedForGood) {
    const QByteArray bytes = Crypto::randomBytes(2048);
    enum class Outcome { image, file, dropped, retried };
    struct Case {
        const char* name;
        QString mime;
        std::optional<Reply> reply;
        Outcome outcome;
        std::optional<qint64> announcedSize = std::nullopt;
        bool tamper = false;
    };
    const Case cases[] = {
        {"image/jpeg", QStringLiteral("image/jpeg"), std::nullopt, Outcome::image},
        {"Image/png is no image", QStringLiteral("Image/png"), std::nullopt, Outcome::file},
        {"a tampered body", QStringLiteral("image/png"), std::nullopt, Outcome::dropped, std::nullopt, true},
        {"404", QStringLiteral("image/png"), Reply{404}, Outcome::dropped},
        {"500", QStringLiteral("image/png"), Reply{500}, Outcome::retried},
        {"a body longer than its size", QStringLiteral("image/png"), Reply{200, QByteArray(2048 + 17, 'x')},
         Outcome::dropped},
        {"more bytes than the size, without a length", QStringLiteral("image/png"),
         Reply{200, QByteArray(2048 + 17, 'x'), Reply::Delivery::withoutLength}, Outcome::dropped},
        {"a size above the clip limit", QStringLiteral("image/png"), std::nullopt, Outcome::dropped,
         ClipboardClip::maximumDataByteCount + 1},
        {"a negative size", QStringLiteral("image/png"), std::nullopt, Outcome::dropped, -1},
    };
    startWithPhone();
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        clips.clear();
        const QString key = QStringLiteral("phone-file-%1").arg(++index);
        const QString id = newID();
        if (testCase.reply)
            relay.scriptHttpReply(*testCase.reply);
        const qsizetype requestsBefore = relay.httpRequests().size();
        WireMessage message = phoneFile(id, bytes, testCase.mime, key, testCase.announcedSize);
        if (testCase.tamper) {
            QByteArray stored = *relay.file(key);
            stored[10] = char(stored[10] ^ 1);
            relay.putFile(key, stored);
        }
        LogCapture log;
        const qint64 generation = coordinator->connectionGeneration();
        const qint64 revision = relay.deliverMessage(roomA(), message);
        if (testCase.outcome == Outcome::retried) {
            ASSERT_TRUE(waitUntil([&] { return coordinator->connectionGeneration() > generation; }));
            // The rejoin asks from below the held revision, so the relay brings the message again.
            ASSERT_TRUE(waitUntil([&] { return clips.size() == 1; }));
            EXPECT_LT(relay.receivedFrames(QStringLiteral("join")).last().value("cursor").toInteger(),
                      revision);
            ASSERT_TRUE(waitUntil([&] { return coordinator->isSignalingConnected(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return coordinator->historyCursor() == revision; }));
        }
        switch (testCase.outcome) {
        case Outcome::image:
        case Outcome::file: {
            ASSERT_EQ(clips.size(), 1);
            const ClipboardClip& clip = clips.first();
            const ClipboardClipKind kind =
                testCase.outcome == Outcome::image ? ClipboardClipKind::image : ClipboardClipKind::file;
            EXPECT_EQ(clip.id, parseUuidText(id));
            EXPECT_EQ(clip.kind, kind);
            EXPECT_EQ(clip.data, bytes);
            EXPECT_EQ(clip.fileName, QStringLiteral("shot.bin"));
            EXPECT_EQ(clip.mimeType, testCase.mime);
            EXPECT_FALSE(clip.text.has_value());
            EXPECT_EQ(clip.sourceAppName, QStringLiteral("Pellaro"));
            EXPECT_EQ(clip.sourceDevice, QStringLiteral("Device PHONE-"));
            EXPECT_EQ(clip.fingerprint,
                      ClipboardClip::fingerprintFor(kind, std::nullopt, bytes, QStringLiteral("shot.bin")));
            EXPECT_EQ(clip.syncState, ClipboardSyncState::remote);
            break;
        }
        case Outcome::dropped:
            EXPECT_TRUE(clips.isEmpty());
            ASSERT_EQ(log.lines().size(), 1);
            EXPECT_TRUE(
                log.lines().first().startsWith("error: Discarding an invalid encrypted clipboard payload: "));
            break;
        case Outcome::retried:
            EXPECT_EQ(clips.first().data, bytes);
            EXPECT_TRUE(log.lines().contains(
                "Cloud sync paused after a recoverable failure: Clipboard file download failed."));
            break;
        }
        // A size no clip can have is not even asked for.
        if (testCase.announcedSize) {
            EXPECT_EQ(relay.httpRequests().size(), requestsBefore);
        }
    }
}

TEST_F(RelayFilesTest, ADownloadOverTakenByAReconnectOrAPeersDeletionHandsUpNothing) {
    struct Case {
        const char* name;
        bool reconnect;
    };
    for (const Case testCase : {Case{"a reconnect", true}, Case{"a peer's deletion", false}}) {
        SCOPED_TRACE(testCase.name);
        coordinator.reset();
        phone.reset();
        clips.clear();
        startWithPhone();
        const QString id = newID();
        relay.scriptHttpReply(Reply{200, std::nullopt, Reply::Delivery::late, 400});
        // Sent to the coordinator alone, never stored: a rejoin cannot bring it again.
        WireMessage message =
            phoneFile(id, QByteArray("late bytes"), QStringLiteral("image/png"), "late-" + id);
        message.revision = relay.latestRevision(roomA()) + 1;
        relay.broadcastFrame(QJsonObject{{"type", "msg"}, {"message", message.toJsonObject()}}, roomA());
        ASSERT_TRUE(waitUntil([&] {
            return relay.httpRequests().size() > 0 && relay.httpRequests().last().path.endsWith("late-" + id);
        }));
        const std::optional<qint64> cursor = coordinator->historyCursor();
        if (testCase.reconnect) {
            relay.abortConnections();
            ASSERT_TRUE(waitUntil([&] { return coordinator->isSignalingConnected(); }));
        } else {
            relay.broadcastFrame(QJsonObject{{"type", "delete"}, {"id", id}}, roomA());
        }
        spinEventLoop(std::chrono::milliseconds(700));
        EXPECT_TRUE(clips.isEmpty());
        if (!testCase.reconnect) {
            // Released all the same: the cursor passes it.
            EXPECT_EQ(coordinator->historyCursor(), message.revision);
            EXPECT_NE(coordinator->historyCursor(), cursor);
        }
    }
}

TEST_F(RelayFilesTest, HeldRevisionsKeepTheCursorBelowTheFilesStillBeingFetched) {
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("before")));
    startWithPhone();
    const qint64 base = relay.latestRevision(roomA());
    ASSERT_EQ(coordinator->historyCursor(), base);
    events.clear();
    clips.clear();
    // base+1 and base+2 are files fetched late, base+3 a text; the first file is the slower.
    relay.scriptHttpReply(Reply{200, std::nullopt, Reply::Delivery::late, 600});
    relay.scriptHttpReply(Reply{200, std::nullopt, Reply::Delivery::late, 200});
    relay.deliverMessage(roomA(), phoneFile(newID(), QByteArray("first"), QStringLiteral("image/png"), "k1"));
    ASSERT_TRUE(waitUntil([&] { return relay.httpRequests().size() == 1; }));
    relay.deliverMessage(roomA(),
                         phoneFile(newID(), QByteArray("second"), QStringLiteral("image/png"), "k2"));
    ASSERT_TRUE(waitUntil([&] { return relay.httpRequests().size() == 2; }));
    relay.deliverMessage(roomA(), textMessage(newID(), QStringLiteral("text")));
    sendMarkerAndWait();
    EXPECT_EQ(coordinator->historyCursor(), base);
    ASSERT_TRUE(waitUntil([&] { return clips.size() == 3; }));
    // The second file came first: the first still held the cursor below itself, then released it.
    EXPECT_EQ(eventsMatching(QStringLiteral("cursor")),
              QStringList{QStringLiteral("cursor(%1)").arg(base + 3)});
    EXPECT_EQ(eventsMatching(QStringLiteral("clip")),
              (QStringList{"clip(text)", "clip(shot.bin)", "clip(shot.bin)"}));
    EXPECT_EQ(clips.at(1).data, QByteArray("second"));
    EXPECT_EQ(clips.at(2).data, QByteArray("first"));
}

TEST_F(RelayFilesTest, ARevisionHeldTwiceIsPassedOnlyOnceBothDownloadsReleasedIt) {
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("before")));
    startWithPhone();
    const qint64 base = *coordinator->historyCursor();
    // The same message twice, as a relay may repeat it: each copy holds its revision.
    WireMessage message = phoneFile(newID(), QByteArray("twice"), QStringLiteral("image/png"), "k-twice");
    message.revision = base + 1;
    relay.scriptHttpReply(Reply{200, std::nullopt, Reply::Delivery::late, 200});
    relay.scriptHttpReply(Reply{200, std::nullopt, Reply::Delivery::late, 800});
    for (int copy = 0; copy < 2; ++copy)
        relay.broadcastFrame(QJsonObject{{"type", "msg"}, {"message", message.toJsonObject()}}, roomA());
    ASSERT_TRUE(waitUntil([&] { return relay.httpRequests().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return clips.size() == 2; }));
    EXPECT_EQ(coordinator->historyCursor(), base);
    ASSERT_TRUE(waitUntil([&] { return clips.size() == 3; }));
    EXPECT_EQ(coordinator->historyCursor(), base + 1);
}

} // namespace
