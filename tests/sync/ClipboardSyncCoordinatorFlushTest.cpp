/*
 * Drives the coordinator's outbound run against a test relay: pending clips go out one after
 * another, each waiting for its acknowledgement, and the deletions follow. The tests steer a run
 * by holding the relay's replies back, which stops it inside a send, and then release them, drop
 * the links or stop the coordinator. The outcome is read from the store's sync states, the
 * recorded events, the frames the relay received and the history cursor. Whatever the first run
 * must meet is set up before startWithPhone, because a cloud peer in the room is what sets that
 * run going.
 */
#include "platform/DeviceName.h"
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

using namespace SyncFixture;
using TestSupport::spinEventLoop;
using TestSupport::waitUntil;

namespace {

class FlushTest : public OutboundTest {
protected:
    // The text whose sealed ct comes to exactly the given number of characters, as our JSON writer
    // writes the payload (it does not escape "/", so a plain text of letters is counted as it is).
    QString textWithCiphertextLength(qsizetype characters) const {
        // Everything the JSON holds besides the text: an empty text is encoded with the same
        // device values, so each letter added later costs exactly one byte.
        const qsizetype overhead =
            WireJson::encode(TextPayload{QString(), thisDevice, DeviceName::current()}).size();
        // Base64 writes 3 bytes as 4 characters, so 614,400 characters stand for 460,800 sealed
        // bytes. Sealing accounts for 16 of them and the JSON around the text for the overhead;
        // the rest is left for letters. The argument has to be a multiple of 4, or the division
        // rounds down and the ciphertext comes out shorter than asked.
        const qsizetype sealedBytes = characters / 4 * 3;
        return QString(sealedBytes - 16 - overhead, u'a');
    }

    // One pending text, sent to a room that holds its acknowledgement back.
    QUuid startWithOneHeldText() {
        // Set before the coordinator starts, so that even the first acknowledgement is held.
        relay.behaviour().holdReplies = true;
        makeOutboundCoordinator();
        const QUuid id = addText(QStringLiteral("one"));
        startWithPhone();
        // Once the frame is at the relay, the run is stuck waiting for its reply, which is the
        // state the callers build on. An ASSERT cannot stand here, because it returns without a
        // value and this function returns the id.
        EXPECT_TRUE(waitUntil([&] { return relay.receivedFrames(QStringLiteral("msg")).size() == 1; }));
        return id;
    }

    // Meant for frames known to carry a sealed text: both optionals are dereferenced without a
    // check, and the key is that of room A.
    TextPayload openedText(const QJsonObject& frame) const {
        const std::optional<EncryptedPayload> enc =
            EncryptedPayload::fromJsonObject(frame.value("enc").toObject());
        return *WireJson::decode<TextPayload>(RoomCrypto::openPayload(*enc, sessionFor(codeA).key));
    }
};

TEST_F(FlushTest, TextClipsAreSealedAndSentInOrderAndTheOversizedOneIsRejected) {
    makeOutboundCoordinator();
    const QString exact = textWithCiphertextLength(614'400);
    // One letter decides: the first text seals to 460,800 bytes and 614,400 characters, the second
    // to 460,801 bytes, which Base64 rounds up to 614,404 characters.
    const QUuid atLimit = addText(exact);
    const QUuid overLimit = addText(exact + u'b');
    const QUuid link = addText(QStringLiteral("https://example.org/x"), ClipboardClipKind::link);
    ClipboardClip empty;
    empty.id = QUuid::createUuid();
    empty.kind = ClipboardClipKind::text;
    empty.syncState = ClipboardSyncState::pending;
    const QUuid noText = add(empty, QStringLiteral("no text"));
    const QUuid last = addText(QStringLiteral("still sent"));
    startWithPhone();
    // The last clip is the one to wait for, since clips go out in order; when it is synced, the
    // four before it have been dealt with.
    ASSERT_TRUE(waitUntil([&] { return store.value(last).syncState == ClipboardSyncState::synced; }));
    ASSERT_TRUE(waitForFlushToEnd());

    // Four of the five clips count as synced: the one at the limit, the link, the one without text
    // and the last. The one without text has nothing to send and is marked all the same, which is
    // why the relay sees three frames.
    EXPECT_EQ(eventsMatching(QStringLiteral("synced")).size(), 4);
    EXPECT_EQ(
        eventsMatching(QStringLiteral("rejected")),
        QStringList{"rejected(" + label(overLimit) + ";This file is larger than the room limit of 614 KB.)"});
    // A rejected clip leaves the pending state, so later runs do not try it again.
    EXPECT_EQ(store.value(overLimit).syncState, ClipboardSyncState::localOnly);
    EXPECT_EQ(store.value(noText).syncState, ClipboardSyncState::synced);

    const QList<QJsonObject> sent = relay.receivedFrames(QStringLiteral("msg"));
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent.at(0).value("id").toString(), uuidText(atLimit));
    EXPECT_EQ(sent.at(0).value("enc").toObject().value("ct").toString().size(), 614'400);
    EXPECT_EQ(openedText(sent.at(0)), (TextPayload{exact, thisDevice, DeviceName::current()}));
    EXPECT_EQ(sent.at(1).value("id").toString(), uuidText(link));
    // A link has no kind of its own on the wire; it travels as a text without a file key.
    EXPECT_EQ(sent.at(1).value("kind").toString(), QStringLiteral("text"));
    EXPECT_FALSE(sent.at(1).contains("fileKey"));
    EXPECT_EQ(sent.at(2).value("id").toString(), uuidText(last));
    // Each acknowledged revision moved the cursor.
    EXPECT_EQ(coordinator->historyCursor(), relay.latestRevision(roomA()));
}

TEST_F(FlushTest, AnAcknowledgementWithoutRevisionStillSyncsAndLeavesTheCursor) {
    const QUuid id = startWithOneHeldText();
    const std::optional<qint64> cursor = coordinator->historyCursor();
    // The real reply stays held for the whole test. This handmade one names the clip but has no
    // revision, so the clip is matched by its id and there is nothing to move the cursor to.
    relay.broadcastFrame(QJsonObject{{"type", "ack"}, {"id", uuidText(id)}}, roomA());
    ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState == ClipboardSyncState::synced; }));
    EXPECT_EQ(coordinator->historyCursor(), cursor);
}

TEST_F(FlushTest, DeletionsFollowTheClipsAndMoveTheCursor) {
    makeOutboundCoordinator();
    const QUuid clip = addText(QStringLiteral("one"));
    const QUuid gone = QUuid::createUuid();
    tombstones = {gone};
    startWithPhone();
    // The tombstones empty at the very end of a run. Since deletions come after the clips, the
    // checks below need no further waiting.
    ASSERT_TRUE(waitUntil([&] { return tombstones.isEmpty(); }));
    EXPECT_EQ(eventsMatching(QStringLiteral("synced")).size(), 1);
    const QList<QJsonObject> deletes = relay.receivedFrames(QStringLiteral("delete"));
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.first().value("id").toString(), uuidText(gone));
    // The deletion took a revision in the room as well, so the cursor has to be past the clip's
    // own.
    EXPECT_EQ(coordinator->historyCursor(), relay.latestRevision(roomA()));
    EXPECT_EQ(store.value(clip).syncState, ClipboardSyncState::synced);
}

TEST_F(FlushTest, ThePeerCountIsReadBeforeEveryClipButNotForDeletions) {
    struct Case {
        const char* name;
        int clips;
        int msgFramesBeforePeersLeave;
        int expectedMsgFrames;
        int expectedDeletes;
    };
    // In the first case clip 0 is in flight when the peers leave; its acknowledgement still
    // counts, but the check before clip 1 ends the run, deletions included. In the second case no
    // clip is left to check for, so the run goes on to its one deletion.
    const Case cases[] = {
        {"peers leave mid-run: no further clip, no deletion", 3, 1, 1, 0},
        {"peers leave after the last clip: the deletions still go", 1, 1, 1, 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TestRelay* const room = &relay;
        room->clearReceived();
        room->behaviour().holdReplies = true;
        // The old coordinator goes first, so that it cannot react while its store is emptied and
        // refilled for the next case.
        coordinator.reset();
        store.clear();
        order.clear();
        for (int index = 0; index < testCase.clips; ++index)
            addText(QStringLiteral("clip %1").arg(index));
        tombstones = {QUuid::createUuid()};
        makeOutboundCoordinator();
        startWithPhone();
        ASSERT_TRUE(waitUntil([&] {
            return room->receivedFrames(QStringLiteral("msg")).size() == testCase.msgFramesBeforePeersLeave;
        }));
        room->broadcastFrame(
            QJsonObject{{"type", "peer-modes"}, {"cloudPeers", 0}, {"lanPeers", 0}, {"hosts", 1}}, roomA());
        // The marker follows the peer frame on the same link. Waiting for it makes sure that the
        // count of zero has arrived before the acknowledgement is released; otherwise the run
        // could read the old count and send another clip.
        sendMarkerAndWait();
        room->behaviour().holdReplies = false;
        room->releaseHeldReplies();
        ASSERT_TRUE(waitForFlushToEnd());
        // Time for a frame too many to arrive, as the counts below are exact.
        spinEventLoop(std::chrono::milliseconds(100));
        EXPECT_EQ(room->receivedFrames(QStringLiteral("msg")).size(), testCase.expectedMsgFrames);
        EXPECT_EQ(room->receivedFrames(QStringLiteral("delete")).size(), testCase.expectedDeletes);
        phone.reset();
    }
}

TEST_F(FlushTest, RequestsDuringARunMakeExactlyOneMoreRun) {
    startWithOneHeldText();
    EXPECT_EQ(pendingReads, 1);
    // Three requests fall into one run. They are not added up: the coordinator remembers that
    // another run is wanted, so the pending clips are read twice in total and not four times.
    for (int request = 0; request < 3; ++request)
        coordinator->requestFlush();
    relay.behaviour().holdReplies = false;
    relay.releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return pendingReads == 2 && !coordinator->isFlushRunning(); }));
    // A third run would start within this wait and raise the count.
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(pendingReads, 2);
}

TEST_F(FlushTest, NoRequestIsKeptWhileTheRoomIsNotJoinedOrHasNoCloudPeers) {
    makeOutboundCoordinator();
    addText(QStringLiteral("one"));
    // Two calls before the start and two more after the join, while the room has no cloud peer.
    // None of the four may read the pending clips or be remembered for later.
    coordinator->requestFlush();
    coordinator->enqueue(store.first());
    startAndJoin();
    coordinator->requestFlush();
    coordinator->enqueue(store.first());
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(pendingReads, 0);
    EXPECT_FALSE(coordinator->isFlushRunning());
    // The first cloud peer asks for it.
    joinPhone();
    ASSERT_TRUE(waitUntil([&] { return eventsMatching(QStringLiteral("synced")).size() == 1; }));
    // One read, from the run that the phone's arrival began; the earlier calls left no second run
    // behind.
    EXPECT_EQ(pendingReads, 1);
}

TEST_F(FlushTest, StopDuringASendLeavesTheClipPendingForTheNextStart) {
    const QUuid id = startWithOneHeldText();
    // Captured from here on, so that the log holds what stop() causes and nothing from the start.
    LogCapture log;
    coordinator->stop();
    spinEventLoop(std::chrono::milliseconds(150));
    EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::pending);
    EXPECT_FALSE(coordinator->isFlushRunning());
    // A stop is final until the next start: unlike a lost link, it leaves no reconnect waiting.
    EXPECT_FALSE(coordinator->pendingReconnectDelay().has_value());
    // Our own abort is no failure of sync.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();

    relay.behaviour().holdReplies = false;
    coordinator->start(codeA, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState == ClipboardSyncState::synced; }));
    // The relay had stored the clip before the stop and now gets it again under the same id, so it
    // holds one copy.
    EXPECT_EQ(heldIDs().count(uuidText(id)), 1);
}

TEST_F(FlushTest, AFailureMidListLeavesTheRestForTheFlushAfterTheReconnect) {
    makeOutboundCoordinator();
    const QList<QUuid> ids{addText(QStringLiteral("one")), addText(QStringLiteral("two")),
                           addText(QStringLiteral("three"))};
    tombstones = {QUuid::createUuid()};
    // Counts over the whole test, so the link drops once: "one" is frame 1 and "two" is frame 2.
    // After the reconnect "two" comes as frame 3 and "three" as frame 4, and both pass.
    int msgFrames = 0;
    QObject::connect(&relay, &TestRelay::frameReceived, &relay, [&](const QString& type, const QJsonObject&) {
        // The second clip never reaches the room: the link drops as it arrives.
        if (type == QLatin1StringView("msg") && ++msgFrames == 2)
            relay.abortConnections();
    });
    LogCapture log;
    startWithPhone();
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    EXPECT_EQ(store.value(ids.at(0)).syncState, ClipboardSyncState::synced);
    EXPECT_EQ(store.value(ids.at(1)).syncState, ClipboardSyncState::pending);
    EXPECT_EQ(store.value(ids.at(2)).syncState, ClipboardSyncState::pending);
    // The run ended at the second clip and never came to its deletions.
    EXPECT_EQ(tombstones.size(), 1);

    // The phone has to join again after the links were cut; without a cloud peer the coordinator
    // would reconnect but send nothing.
    joinPhone();
    ASSERT_TRUE(waitUntil([&] { return tombstones.isEmpty(); }));
    for (const QUuid& id : ids)
        EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::synced);
    EXPECT_EQ(heldIDs(), (QStringList{uuidText(ids.at(0)), uuidText(ids.at(1)), uuidText(ids.at(2))}));
}

TEST_F(FlushTest, AClipAcknowledgedNeverIsSentAgainAndHeldOnce) {
    // The relay stores the clip but the link drops before its acknowledgement.
    relay.behaviour().holdReplies = true;
    makeOutboundCoordinator();
    const QUuid id = addText(QStringLiteral("one"));
    startWithPhone();
    ASSERT_TRUE(waitUntil([&] { return heldIDs().size() == 1; }));
    // Switched off before the links drop, so that the second send is acknowledged. Generation 2
    // below is the connection after the drop.
    relay.behaviour().holdReplies = false;
    relay.abortConnections();
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->connectionGeneration() == 2 && coordinator->isSignalingConnected(); }));
    joinPhone();
    ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState == ClipboardSyncState::synced; }));
    EXPECT_EQ(heldIDs(), QStringList{uuidText(id)});
    // Sent twice and held once: the repeated id is what keeps the room free of a duplicate.
    EXPECT_EQ(relay.receivedFrames(QStringLiteral("msg")).size(), 2);
}

TEST_F(FlushTest, AcknowledgementsHeldPastTheTimeOutPauseSyncUntilTheReconnect) {
    // Has to be shortened before the coordinator is made. The relay then stays silent for longer
    // than these 300 ms and the send fails by itself.
    timings.requestTimeout = std::chrono::milliseconds(300);
    relay.behaviour().holdReplies = true;
    makeOutboundCoordinator();
    const QUuid id = addText(QStringLiteral("one"));
    LogCapture log;
    startWithPhone();
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    EXPECT_EQ(store.value(id).syncState, ClipboardSyncState::pending);
    EXPECT_TRUE(log.lines().contains("Cloud sync paused after a recoverable failure: "
                                     "The request timed out. Please try again."))
        << log.lines().join(u'\n').toStdString();
    relay.behaviour().holdReplies = false;
    // The phone's link was never cut, so the reconnect alone is enough for the next run.
    ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState == ClipboardSyncState::synced; }));
    EXPECT_EQ(heldIDs(), QStringList{uuidText(id)});
}

TEST_F(FlushTest, AnErrorFrameDuringASendPausesSyncAndTheClipFollowsAfterTheReconnect) {
    const QUuid id = startWithOneHeldText();
    LogCapture log;
    // The first reply is never released; this lets the repeated send after the reconnect be
    // acknowledged.
    relay.behaviour().holdReplies = false;
    relay.broadcastFrame(QJsonObject{{"type", "error"}, {"message", "Slow down"}}, roomA());
    ASSERT_TRUE(waitUntil([&] { return store.value(id).syncState == ClipboardSyncState::synced; }));
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("Cloud sync paused after a recoverable failure: Slow down"));
    EXPECT_EQ(coordinator->connectionGeneration(), 2);
    // The error frame names no clip, so it counts against the connection and the clip is not given
    // up.
    EXPECT_TRUE(eventsMatching(QStringLiteral("rejected")).isEmpty());
}

TEST_F(FlushTest, AStoreThatFailsReachesTheUserAndKeepsTheLink) {
    makeOutboundCoordinator();
    // No clip is pending, so the run comes straight to the deletions and meets the exception
    // there. Its text reaches the user unchanged, and as the relay did nothing wrong, the
    // connection stays up.
    coordinator->pendingDeletions = []() -> QList<QUuid> {
        throw std::runtime_error("The store is locked.");
    };
    startWithPhone();
    ASSERT_TRUE(waitUntil([&] { return !eventsMatching(QStringLiteral("actionable")).isEmpty(); }));
    EXPECT_EQ(eventsMatching(QStringLiteral("actionable")), QStringList{"actionable(The store is locked.)"});
    EXPECT_TRUE(coordinator->isSignalingConnected());
}

} // namespace
