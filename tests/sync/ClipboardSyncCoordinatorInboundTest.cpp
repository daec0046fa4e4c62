/*
 * Checks what the coordinator makes of frames coming from the relay: how messages are opened and
 * handed on by kind, how revisions move the history cursor, and when a history ends in a snapshot.
 * A test joins room A, usually clears the recorded events, sends frames and then a marker, whose
 * arrival shows that the frames before it were handled. The callbacks are recorded as short
 * strings in one list, so a comparison covers their order as well as their content. The cursor
 * given at the join matters: without one the join itself begins with a reset, which leaves events
 * of its own.
 */
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

#include <QJsonArray>

using namespace SyncFixture;
using TestSupport::spinEventLoop;
using TestSupport::waitUntil;

namespace {

class InboundTest : public CoordinatorTest {
protected:
    // Peer announcements would add events that no test here asks for, and several tests compare
    // the whole list.
    InboundTest() { relay.behaviour().announcePeers = false; }

    // A history frame as the relay would send it.
    void sendHistory(const QList<WireMessage>& messages, bool reset, std::optional<bool> complete,
                     std::optional<qint64> cursor = std::nullopt, const QStringList& deletedIDs = {}) {
        QJsonArray array;
        for (const WireMessage& message : messages)
            array.append(message.toJsonObject());
        // The optional fields are left out of the frame when not given, never sent as null or as
        // an empty list, so a test can tell a missing "complete" from a false one.
        QJsonObject frame{{"type", "history"}, {"reset", reset}, {"messages", array}};
        if (complete)
            frame.insert("complete", *complete);
        if (cursor)
            frame.insert("cursor", *cursor);
        if (!deletedIDs.isEmpty())
            frame.insert("deletedIds", QJsonArray::fromStringList(deletedIDs));
        relay.broadcastFrame(frame);
    }

    // Works on its own copy of the message; passing nullopt takes a revision away.
    static WireMessage withRevision(WireMessage message, std::optional<qint64> revision) {
        message.revision = revision;
        return message;
    }
};

// --- the cursor -------------------------------------------------------------------------------

TEST_F(InboundTest, CursorRisesOnlyToTheHighestRevisionSeen) {
    struct Case {
        const char* name;
        std::optional<qint64> startCursor;
        QList<QList<std::optional<qint64>>> frames;
        QStringList expected;
    };
    // An absent cursor is not the same as 0, hence the first case: revision 0 counts as progress
    // when there was none. In the second, 5 and 6 arrive in one frame and still give an event
    // each. In the third, 7 is below 10 and the second frame only equals it, so nothing is
    // reported.
    const Case cases[] = {
        {"revision 0 alone moves an absent cursor to 0", std::nullopt, {{0}}, {"cursor(0)"}},
        {"each batch raises it", 4, {{5, 6}, {9}}, {"cursor(5)", "cursor(6)", "cursor(9)"}},
        {"a revision below the cursor leaves it", 10, {{7}, {10}}, {}},
        {"messages without revisions leave it", 3, {{std::nullopt, std::nullopt}}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh coordinator for every case, as the cursor is handed over at the start and would
        // otherwise carry on from the case before.
        coordinator.reset();
        startAndJoin(codeA, testCase.startCursor);
        // Drops what the join recorded, so that the cursor events left are those of the case's
        // frames.
        events.clear();
        for (const QList<std::optional<qint64>>& revisions : testCase.frames) {
            QList<WireMessage> messages;
            for (std::optional<qint64> revision : revisions)
                messages.append(withRevision(textMessage(newID(), QStringLiteral("x")), revision));
            // Sent without a reset; a reset would forget the start cursor that the case is about.
            sendHistory(messages, false, std::nullopt);
        }
        sendMarkerAndWait();
        EXPECT_EQ(eventsMatching(QStringLiteral("cursor")), testCase.expected);
    }
}

TEST_F(InboundTest, AResetForgetsTheCursorBeforeItsMessagesComeUp) {
    startAndJoin(codeA, 20);
    events.clear();
    const QString id = newID();
    // Revision 3 lies below the old cursor of 20 and would be ignored if the reset had not cleared
    // it first. The frame's own cursor is 3 too and brings no second event, because the message
    // has already raised it that far.
    sendHistory({withRevision(textMessage(id, QStringLiteral("fresh")), 3)}, true, true, 3);
    sendMarkerAndWait();
    EXPECT_EQ(events, (QStringList{"cursorReset", "clip(fresh)", "cursor(3)", "snapshot(" + id + ")"}));
    EXPECT_EQ(coordinator->historyCursor(), 3);
}

TEST_F(InboundTest, ALiveDeletionWithARevisionMovesTheCursor) {
    startAndJoin(codeA, 2);
    events.clear();
    const QString id = newID();
    relay.broadcastFrame(QJsonObject{{"type", "delete"}, {"id", id}, {"revision", 5}});
    // An id that is no UUID cannot name a clip, so it goes to the transfer side alone; without a
    // revision there is no cursor event either.
    relay.broadcastFrame(QJsonObject{{"type", "delete"}, {"id", "not-a-uuid"}});
    sendMarkerAndWait();
    EXPECT_EQ(events, (QStringList{"remoteDelete(" + id + ")", "transferDelete(" + id + ")", "cursor(5)",
                                   "transferDelete(not-a-uuid)"}));
}

// --- opening and dispatching ------------------------------------------------------------------

TEST_F(InboundTest, MessagesAreOpenedAndDispatchedByKind) {
    // Taken once for all cases. An expiry of now - 1 has surely passed when its message is
    // handled, while an hour ahead leaves ample room for a slow run.
    const qint64 now = Timestamp::now().millisecondsSince1970();
    // The three arguments are what decides whether a transfer file can still be fetched. The
    // sealed metadata stays the same, so differences in the events come from them alone.
    const auto transferFile = [](std::optional<QString> key, std::optional<qint64> expiresAt,
                                 std::optional<bool> expired) {
        const FileMetadata metadata{
            QStringLiteral("notes.pdf"),        12,          QStringLiteral("application/pdf"),
            QStringLiteral("AAAAAAAAAAAAAAAA"), phoneDevice, std::nullopt};
        WireMessage message{QStringLiteral("XFER-1"), 1'717'171'717'000, QStringLiteral("transfer-file"),
                            RoomCrypto::sealPayload(WireJson::encode(metadata), sessionFor(codeA).key)};
        message.fileKey = key;
        message.expiresAt = expiresAt;
        message.expired = expired;
        return message;
    };
    WireMessage unopenable =
        textMessage(QStringLiteral("D6E5F0A1-0000-4000-8000-000000000001"), QStringLiteral("x"));
    unopenable.enc.ct = QStringLiteral("bm90IHNlYWxlZCBhdCBhbGwgYnkgdXM=");
    WireMessage badBase64 = unopenable;
    badBase64.enc.iv = QStringLiteral("***");
    // Sealed with the right key, so it opens; it fails one step later, because "text" is a number
    // where a string is expected.
    WireMessage notAPayload{newID(), 0, QStringLiteral("text"),
                            RoomCrypto::sealPayload(QByteArray("{\"text\":1}"), sessionFor(codeA).key)};

    struct Case {
        const char* name;
        WireMessage message;
        QStringList expected;
    };
    const QString clipID = QStringLiteral("D6E5F0A1-0000-4000-8000-0000000000AA");
    // In the transferFile events the field after the expiry is 1 when the file is no longer
    // available: its time has passed, it is marked expired, or it came without a key. A missing
    // key shows as "-" and a missing expiry as -1. The last field of transferText is 0 because the
    // message came through the relay. Messages from this machine are dropped as clips, yet still
    // reported as transfers.
    const Case cases[] = {
        {"a text", textMessage(clipID, QStringLiteral("hello")), {"clip(hello)"}},
        {"a link",
         textMessage(newID(), QStringLiteral(" https://example.org/a ")),
         {"clip( https://example.org/a )"}},
        {"an unknown kind that opens as text",
         textMessage(newID(), QStringLiteral("from the future"), phoneDevice, QStringLiteral("Pixel"),
                     QStringLiteral("sticker")),
         {"clip(from the future)"}},
        {"this machine's own echo", textMessage(newID(), QStringLiteral("mine"), thisDevice), {}},
        {"a transfer text, whoever sent it",
         textMessage(QStringLiteral("XFER-T"), QStringLiteral("hi"), thisDevice, std::nullopt,
                     QStringLiteral("transfer-text")),
         {"transferText(XFER-T;hi;1717171717171;0)"}},
        {"a transfer file with a key and a later expiry",
         transferFile(QStringLiteral("k1"), now + 3'600'000, std::nullopt),
         {QStringLiteral("transferFile(XFER-1;notes.pdf;k1;%1;0;0;0;1)").arg(now + 3'600'000)}},
        {"a transfer file whose expiry passed",
         transferFile(QStringLiteral("k1"), now - 1, std::nullopt),
         {QStringLiteral("transferFile(XFER-1;notes.pdf;k1;%1;1;0;0;1)").arg(now - 1)}},
        {"a transfer file marked expired",
         transferFile(QStringLiteral("k1"), std::nullopt, true),
         {"transferFile(XFER-1;notes.pdf;k1;-1;1;0;0;1)"}},
        {"a transfer file without a key",
         transferFile(std::nullopt, std::nullopt, std::nullopt),
         {"transferFile(XFER-1;notes.pdf;-;-1;1;0;0;1)"}},
        {"content that does not authenticate", unopenable, {}},
        {"a nonce that is not base64", badBase64, {}},
        {"a payload of the wrong shape", notAPayload, {}},
    };
    startAndJoin(codeA, 100);
    // Joined at 100, the first case gets revision 101 and each later one the next, so every case
    // must move the cursor, even those whose message is dropped.
    qint64 revision = 100;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        events.clear();
        sendMessageFrame(withRevision(testCase.message, ++revision));
        sendMarkerAndWait();
        QStringList expected = testCase.expected;
        // Whatever became of the message, its revision moved the cursor.
        expected.append(QStringLiteral("cursor(%1)").arg(revision));
        EXPECT_EQ(events, expected);
    }
}

TEST_F(InboundTest, ARemoteTextClipIsBuiltFromItsPayload) {
    struct Case {
        const char* name;
        QString id;
        QString text;
        QString from;
        std::optional<QString> deviceName;
        ClipboardClipKind kind;
        QString sourceDevice;
    };
    const QString clipID = QStringLiteral("d6e5f0a1-0000-4000-8000-0000000000bb");
    // Without a device name the source is "Device " and at most six characters of the sender:
    // ABCDEFGH gives "Device ABCDEF", and ABCD is used whole. The kind is worked out from the
    // text, so mailto: and tel: become links although the message itself came as a text.
    const Case cases[] = {
        {"named device", clipID, QStringLiteral("plain words"), phoneDevice, QStringLiteral("Ana's Pixel"),
         ClipboardClipKind::text, QStringLiteral("Ana's Pixel")},
        {"eight characters of sender", clipID, QStringLiteral("mailto:ana@example.org"),
         QStringLiteral("ABCDEFGH"), std::nullopt, ClipboardClipKind::link, QStringLiteral("Device ABCDEF")},
        {"four characters of sender", clipID, QStringLiteral("tel:+15550100"), QStringLiteral("ABCD"),
         std::nullopt, ClipboardClipKind::link, QStringLiteral("Device ABCD")},
        {"an id that is no UUID", QStringLiteral("clip-17"), QStringLiteral("x"), phoneDevice, std::nullopt,
         ClipboardClipKind::text, QStringLiteral("Device PHONE-")},
    };
    startAndJoin();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Three cases use the same id and each must bring up a clip: the coordinator does not
        // filter repeated ids itself.
        clips.clear();
        // Read before the message is sent, as the clip is dated by its arrival and not by the time
        // written in the message.
        const Timestamp before = Timestamp::now();
        sendMessageFrame(textMessage(testCase.id, testCase.text, testCase.from, testCase.deviceName));
        ASSERT_TRUE(waitUntil([&] { return clips.size() == 1; }));
        const ClipboardClip& clip = clips.first();
        // A UUID in the message is kept as the clip's id; "clip-17" cannot be parsed, so the clip
        // gets some other id that is not null.
        if (const std::optional<QUuid> parsed = parseUuidText(testCase.id))
            EXPECT_EQ(clip.id, *parsed);
        else
            EXPECT_FALSE(clip.id.isNull());
        EXPECT_GE(clip.createdAt, before);
        EXPECT_EQ(clip.updatedAt, clip.createdAt);
        EXPECT_EQ(clip.kind, testCase.kind);
        EXPECT_EQ(clip.text, testCase.text);
        EXPECT_FALSE(clip.data || clip.fileName || clip.mimeType || clip.sourceBundleID);
        EXPECT_EQ(clip.sourceAppName, QStringLiteral("Pellaro"));
        EXPECT_EQ(clip.sourceDevice, testCase.sourceDevice);
        EXPECT_EQ(clip.fingerprint,
                  ClipboardClip::fingerprintFor(testCase.kind, testCase.text, std::nullopt, std::nullopt));
        EXPECT_FALSE(clip.isPinned);
        EXPECT_EQ(clip.syncState, ClipboardSyncState::remote);
    }
}

TEST_F(InboundTest, DeletedIdsOfAHistoryReachTheOwnerAndTheTransferStore) {
    startAndJoin(codeA, 1);
    events.clear();
    const QString id = newID();
    // The UUID may name a clip or a transfer and is reported to both sides, XFER-9 to the
    // transfers alone. The history is complete but was no reset and has no cursor, so neither a
    // snapshot nor a cursor event follows.
    sendHistory({}, false, true, std::nullopt, {id, QStringLiteral("XFER-9")});
    sendMarkerAndWait();
    EXPECT_EQ(events, (QStringList{"remoteDelete(" + id + ")", "transferDelete(" + id + ")",
                                   "transferDelete(XFER-9)"}));
}

TEST_F(InboundTest, NothingIsHandledWithoutASession) {
    startAndJoin();
    coordinator->start(QString(), std::nullopt);
    events.clear();
    // No session and no connection: the coordinator hears nothing, so nothing can come up.
    EXPECT_FALSE(coordinator->session().has_value());
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(events.isEmpty());
}

// --- histories --------------------------------------------------------------------------------

TEST_F(InboundTest, AResetOverThreeFramesGivesOneSnapshotOfAllThreeAtItsCompletion) {
    // Five messages in batches of two make frames of 2, 2 and 1, so the collection has to last
    // over three frames.
    relay.behaviour().historyBatchSize = 2;
    const QString a = newID();
    const QString b = newID();
    const QString c = newID();
    relay.addMessage(roomA(), textMessage(a, QStringLiteral("a")));
    // Collected whoever sent it and whether or not it opens.
    WireMessage own = textMessage(b, QStringLiteral("b"), thisDevice);
    // Replaced after sealing, so this message cannot be opened; its id must still count as present
    // in the room.
    own.enc.ct = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==");
    relay.addMessage(roomA(), own);
    WireMessage file = textMessage(c, QStringLiteral("c"));
    file.kind = QStringLiteral("file");
    relay.addMessage(roomA(), file);
    // Neither a clip kind nor a UUID: not collected.
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("t"), phoneDevice, std::nullopt,
                                          QStringLiteral("transfer-text")));
    relay.addMessage(roomA(), textMessage(QStringLiteral("no-uuid"), QStringLiteral("n")));
    startAndJoin();
    // The ids are random and the snapshot is recorded in sorted order, so the expected list is
    // sorted too.
    QStringList ids{a, b, c};
    ids.sort();
    EXPECT_EQ(events.mid(0, 2), (QStringList{"status(connecting)", "cursorReset"}));
    EXPECT_EQ(eventsMatching(QStringLiteral("snapshot")), QStringList{"snapshot(" + ids.join(u',') + ")"});
    // It comes after every message of the history.
    EXPECT_EQ(events.indexOf("snapshot(" + ids.join(u',') + ")"),
              events.indexOf(QStringLiteral("clip(n)")) + 2);
    // The cursor counts all five stored messages, including the unopenable one and the two that
    // the snapshot leaves out.
    EXPECT_EQ(coordinator->historyCursor(), 5);
}

TEST_F(InboundTest, AResetOfAnEmptyRoomGivesAnEmptySnapshot) {
    // No start cursor, so the join brings a reset. An empty room is reported as an empty snapshot,
    // which is different from none at all.
    startAndJoin();
    EXPECT_EQ(eventsMatching(QStringLiteral("snapshot")), QStringList{"snapshot()"});
}

TEST_F(InboundTest, AResetHistoryThatDroppedAMalformedEntryGivesNoSnapshot) {
    // One entry per frame puts the malformed one in a frame of its own, between two good ones. The
    // collection has to remember the loss until the history is complete.
    relay.behaviour().historyBatchSize = 1;
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("a")));
    // Has an id and a kind but no sealed content, so it cannot be read as a message. A snapshot of
    // the other two would be incomplete, and none is given.
    relay.addRawHistoryEntry(roomA(), QJsonObject{{"id", newID()}, {"kind", "text"}});
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("c")));
    startAndJoin();
    EXPECT_TRUE(eventsMatching(QStringLiteral("snapshot")).isEmpty());
    // The reset itself holds: the cursor starts again from what the history brought.
    EXPECT_EQ(events.mid(0, 2), (QStringList{"status(connecting)", "cursorReset"}));
    EXPECT_EQ(eventsMatching(QStringLiteral("clip")), (QStringList{"clip(a)", "clip(c)"}));
    // The last entry carries the cursor past the dropped one, which does not hold it back.
    EXPECT_EQ(coordinator->historyCursor(), 3);
}

TEST_F(InboundTest, NoSnapshotWithoutAResetOrWithoutItsCompletion) {
    // Joined with a cursor, so that the join is no reset and cannot give a snapshot of its own.
    startAndJoin(codeA, 0);
    events.clear();
    // No reset: complete, but nothing to report.
    sendHistory({textMessage(newID(), QStringLiteral("a"))}, false, true, 1);
    sendMarkerAndWait();
    // A reset whose link drops before it completes: the collection dies with the link.
    sendHistory({withRevision(textMessage(newID(), QStringLiteral("b")), 2)}, true, false);
    sendMarkerAndWait();
    relay.abortConnections();
    ASSERT_TRUE(waitUntil(
        [&] { return coordinator->connectionGeneration() == 2 && coordinator->isSignalingConnected(); }));
    // Completes a history on the new connection. Had the collection with "b" survived the drop,
    // this frame would end it and bring up a snapshot.
    sendHistory({}, false, true, 1);
    sendMarkerAndWait();
    EXPECT_TRUE(eventsMatching(QStringLiteral("snapshot")).isEmpty()) << events.join(u' ').toStdString();
}

} // namespace
