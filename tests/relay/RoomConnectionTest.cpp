/*
 * Drives a RoomConnection against a TestRelay and checks both directions: the JSON frames the
 * relay receives, and the callbacks and task results the connection produces. makeConnection()
 * turns callbacks into lines in events, and startRecording() turns a request into an outcome
 * object that is filled later. A typical test sets the relay's behaviour, opens the room, starts
 * requests, spins the event loop until a condition holds and then compares. Behaviour has to be
 * set before the step it affects, such as the join reply before open(). Near the end a second
 * connection acts as a peer, and finally a Python server takes the relay's place.
 */
#include "relay/RoomConnection.h"
#include "platform/NetworkError.h"
#include "relay/RoomConnectionError.h"
#include "relay/WireJson.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/TaskOutcome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

using TestSupport::startRecording;
using TestSupport::TaskOutcome;
using TestSupport::waitUntil;

namespace {

const QString roomID = QStringLiteral("5d41402abc4b2a76b9719d911017c5925d41402abc4b2a76b9719d911017c592");
const QString deviceID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString invalidResponseText = QString::fromLatin1(RoomConnectionError::invalidResponseText);

// JSON texts in the tables use single quotes for readability.
QByteArray json(const char* text) {
    // Replaces every single quote, so a text in the tables cannot contain an apostrophe.
    return QByteArray(text).replace('\'', '"');
}

QJsonObject object(const char* text) {
    // Text that is not a JSON object gives an empty object here, not an error.
    return QJsonDocument::fromJson(json(text)).object();
}

// The connection sends these two strings unchanged: the same values are expected as iv and ct in
// the outbound frames.
const EncryptedPayload payload{QStringLiteral("AAAAAAAAAAAAAAAA"), QStringLiteral("c2VhbGVk")};

WireMessage wireMessage(const QString& id) {
    // No revision is given here; the relay numbers the entries of its history, as the cursor 3
    // after three entries shows.
    return WireMessage{id, 1'717'171'717'171, QStringLiteral("text"), payload};
}

// Gives nullopt both when there is no error and when the error is of another class, such as
// NetworkError, so a comparison with a Kind fails in either case.
template <class T>
std::optional<RoomConnectionError::Kind> roomErrorKind(const std::shared_ptr<TaskOutcome<T>>& outcome) {
    const std::optional<RoomConnectionError> error = outcome->template errorAs<RoomConnectionError>();
    return error ? std::optional(error->kind()) : std::nullopt;
}

// What a request that returns an optional revision ended with, when it ended with a value.
std::optional<std::optional<qint64>> revisionResult(std::optional<qint64> revision) {
    // The outer level says that a value came, the inner one whether it holds a revision. in_place
    // fills the outer level whatever revision is, so revisionResult(std::nullopt) means "answered
    // without a revision" and differs from an outcome that has no value.
    return std::optional<std::optional<qint64>>(std::in_place, revision);
}

QString optionalText(std::optional<qint64> value) {
    // Keeps a missing revision or cursor apart from the number 0.
    return value ? QString::number(*value) : QStringLiteral("none");
}

// A test starts with a fresh relay and no connection; it calls makeConnection() and open(), or
// join(), which does both. The callbacks capture the fixture and append to events, so the
// connection has to go before events does, which the destructor's body ensures.
class RoomConnectionTest : public ::testing::Test {
protected:
    // A request still waiting at the end is failed by the connection's destructor and resumes in a
    // later turn: that turn must come, or its coroutine would never finish.
    ~RoomConnectionTest() override {
        connection.reset();
        QCoreApplication::sendPostedEvents();
    }

    // Makes a new connection that writes every callback into events, as one line each.
    void makeConnection(RoomConnectionTimings timings = {}) {
        // Assigning destroys the previous connection, which fails whatever still waits on it.
        // Lines already in events stay until the test clears them.
        connection = std::make_unique<RoomConnection>(timings);
        connection->onHistory = [this](QList<WireMessage> messages, bool reset, QStringList deletedIds,
                                       qsizetype dropped) {
            QStringList ids;
            for (const WireMessage& message : messages)
                ids.append(message.id);
            // The parts are message ids, reset mark and deleted ids, followed by a drop count when
            // it is above zero: "history(GOOD1,GOOD2;reset;) dropped 1". A history without reset
            // leaves the middle part empty, as in "history(M1;;)".
            QString line =
                QStringLiteral("history(%1;%2;%3)")
                    .arg(ids.join(u','), reset ? QStringLiteral("reset") : QString(), deletedIds.join(u','));
            if (dropped > 0)
                line += QStringLiteral(" dropped %1").arg(dropped);
            events.append(line);
        };
        connection->onHistoryComplete = [this](std::optional<qint64> cursor) {
            events.append(QStringLiteral("complete(%1)").arg(optionalText(cursor)));
        };
        connection->onMessage = [this](WireMessage message) {
            events.append(QStringLiteral("message(%1;%2)").arg(message.id, optionalText(message.revision)));
        };
        connection->onPresence = [this](qint64 count) {
            events.append(QStringLiteral("presence(%1)").arg(count));
        };
        connection->onDelete = [this](QString id, std::optional<qint64> revision) {
            events.append(QStringLiteral("delete(%1;%2)").arg(id, optionalText(revision)));
        };
        connection->onLANPeers = [this](QList<LANPeerAdvertisement> peers) {
            QStringList devices;
            for (const LANPeerAdvertisement& peer : peers)
                devices.append(peer.deviceId);
            events.append(QStringLiteral("lanPeers(%1)").arg(devices.join(u',')));
        };
        connection->onPeerModes = [this](PeerModesSummary summary) {
            events.append(QStringLiteral("peerModes(%1,%2,%3)")
                              .arg(summary.cloudPeers)
                              .arg(summary.lanPeers)
                              .arg(summary.hosts));
        };
        connection->onConnectionChange = [this](bool connected) {
            events.append(QStringLiteral("connection(%1)").arg(connected ? "true" : "false"));
        };
        connection->onError = [this](QString message) {
            events.append(QStringLiteral("error(%1)").arg(message));
        };
    }

    void open(std::chrono::milliseconds handshakeTimeout = RoomConnection::defaultHandshakeTimeout) {
        // No cursor is passed, so the test relay answers with a history marked as reset; for an
        // empty room that is "history(;reset;)" and "complete(none)".
        connection->connect(roomID, std::nullopt, deviceID, QStringLiteral("host"), QStringLiteral("host"),
                            false, relay.roomURL(roomID), handshakeTimeout);
    }

    // Opens the room and waits for the join; the relay's presence reports are left out of events.
    void join(RoomConnectionTimings timings = {}) {
        // Set before open(), because the reports would otherwise come with the join.
        relay.behaviour().announcePeers = false;
        makeConnection(timings);
        open();
        // A fatal assertion in a helper leaves the helper, not the test that called it.
        ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
        // Removes the history, complete and connection lines of the join itself, so that a test
        // using this helper starts from an empty list.
        events.clear();
    }

    std::shared_ptr<TaskOutcome<std::optional<qint64>>> sendText(const QString& id) {
        // The outcome is shared with the running request and may be filled long after this
        // returns, so a test can start several requests before it waits for one.
        return startRecording(connection->sendMessage(id, QStringLiteral("text"), payload, std::nullopt));
    }

    bool waitForFrames(const QString& type, qsizetype count) {
        // Counts from the last clearReceived(). A test that opens the room repeatedly must clear
        // first or ask for a higher count, or an older frame satisfies the wait.
        return waitUntil([&] { return relay.receivedFrames(type).size() >= count; });
    }

    // Sends the frame that marks the end of a case and waits until it has been dispatched: frames
    // of one socket arrive in order, so everything sent before it has been dispatched as well.
    void sendMarkerAndWait() {
        // The count 999 is reserved for this marker; its line is taken out again below so that it
        // does not show up in the comparisons.
        relay.broadcast(json("{'type':'presence','count':999}"));
        ASSERT_TRUE(waitUntil([this] { return events.contains(QStringLiteral("presence(999)")); }));
        events.removeAll(QStringLiteral("presence(999)"));
    }

    TestRelay relay;
    std::unique_ptr<RoomConnection> connection;
    QStringList events;
};

// --- opening the room -------------------------------------------------------------------------

TEST_F(RoomConnectionTest, JoinFrameCarriesExactlyTheGivenKeys) {
    struct Case {
        const char* name;
        std::optional<qint64> cursor;
        std::optional<QString> device;
        std::optional<QString> role;
        std::optional<QString> mode;
        bool skipHistory;
        const char* expected;
    };
    const QString room = roomID;
    // The cursor 0 must be sent, not treated as absent, while nullopt leaves its key out. The
    // large cursor, 9007199254740000, lies just below 2^53 = 9007199254740992, so it is still
    // exact where JSON numbers are held as doubles.
    const Case cases[] = {
        {"nothing optional", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
         "{'type':'join','roomId':'ROOM'}"},
        {"skip history", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
         "{'type':'join','roomId':'ROOM','skipHistory':true}"},
        {"as the coordinator opens it", 0, deviceID, QStringLiteral("host"), QStringLiteral("host"), false,
         "{'type':'join','roomId':'ROOM','cursor':0,'deviceId':'DEVICE','role':'host','mode':'host'}"},
        {"large cursor", 9'007'199'254'740'000, std::nullopt, std::nullopt, std::nullopt, false,
         "{'type':'join','roomId':'ROOM','cursor':9007199254740000}"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Without this the join of the previous row would satisfy the wait below and be compared
        // with this row's text.
        relay.clearReceived();
        makeConnection();
        connection->connect(room, testCase.cursor, testCase.device, testCase.role, testCase.mode,
                            testCase.skipHistory, relay.roomURL(room));
        ASSERT_TRUE(waitForFrames(QStringLiteral("join"), 1));
        // The replacement is case-sensitive, so the placeholders ROOM and DEVICE leave the keys
        // roomId and deviceId alone.
        QByteArray expected =
            json(testCase.expected).replace("ROOM", room.toUtf8()).replace("DEVICE", deviceID.toUtf8());
        // Comparing parsed objects ignores the order of keys but fails on a key too many or too
        // few.
        EXPECT_EQ(relay.receivedFrames(QStringLiteral("join")).first(),
                  QJsonDocument::fromJson(expected).object());
        EXPECT_FALSE(relay.received().first().binary);
    }
}

TEST_F(RoomConnectionTest, RoomURLIsTheRelayEndpointWithVaultWsAndTheRoom) {
    // The endpoint is read once per process, and every test runs in a process of its own.
    TestSupport::ScopedEnvironment endpoint("PELLARO_RELAY_URL", relay.baseURL().toString().toUtf8());
    makeConnection();
    // With no URL argument connect() has to derive the address from the endpoint, so the variable
    // must be set before this call.
    connection->connect(roomID, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    EXPECT_EQ(relay.requestPaths(), QStringList{QStringLiteral("/vault/ws/") + roomID});
    EXPECT_EQ(connection->roomID(), roomID);
}

// --- inbound frames ---------------------------------------------------------------------------

TEST_F(RoomConnectionTest, InboundFramesCallTheirCallbacksInOrder) {
    // joins is the expected isConnected() once the frames have been dispatched; binary sends the
    // same JSON as a binary message, which must be read like text.
    struct Case {
        const char* name;
        QList<QByteArray> frames;
        QStringList expected;
        bool joins;
        bool binary = false;
    };
    const QString inv = QStringLiteral("error(") + invalidResponseText + u')';
    // rest is spliced in after the messages array, so it has to begin with a comma.
    const auto history = [](const char* rest) {
        return QByteArray("{'type':'history','messages':[{'id':'M1','ts':1,'kind':'text','enc':{'iv':'a',"
                          "'ct':'b'},'revision':4}]") +
               rest + "}";
    };
    // A history joins the room only with complete true, and then the order is history, complete,
    // connection(true). Joining is reported once: a second "joined", or a complete history after
    // it, adds no further connection line. A known type whose body does not read gives one error
    // line, so eight such frames give eight. Text that is not a JSON object, a missing or unknown
    // type, and acknowledgements under an id nobody waits for are passed over in silence.
    const std::vector<Case> cases = {
        {"history without complete", {history(",'reset':true")}, {"history(M1;reset;)"}, false},
        {"history with complete false",
         {history(",'reset':false,'complete':false")},
         {"history(M1;;)"},
         false},
        {"complete history joins after its callbacks",
         {history(",'reset':true,'complete':true,'cursor':5,'deletedIds':['D1','D2']")},
         {"history(M1;reset;D1,D2)", "complete(5)", "connection(true)"},
         true},
        {"complete history without cursor",
         {history(",'reset':false,'complete':true")},
         {"history(M1;;)", "complete(none)", "connection(true)"},
         true},
        {"joined, twice", {"{'type':'joined'}", "{'type':'joined'}"}, {"connection(true)"}, true},
        {"complete history after joined changes nothing more",
         {"{'type':'joined'}", history(",'reset':false,'complete':true,'cursor':9")},
         {"connection(true)", "history(M1;;)", "complete(9)"},
         true},
        {"msg",
         {"{'type':'msg','message':{'id':'M2','ts':1,'kind':'file','enc':{'iv':'a','ct':'b'}}}"},
         {"message(M2;none)"},
         false},
        {"msg as a binary message",
         {"{'type':'msg','message':{'id':'M3','ts':1,'kind':'text','enc':{'iv':'a','ct':'b'},'revision':8}}"},
         {"message(M3;8)"},
         false,
         true},
        {"delete with and without revision",
         {"{'type':'delete','id':'M1','revision':7}", "{'type':'delete','id':'M2'}"},
         {"delete(M1;7)", "delete(M2;none)"},
         false},
        {"lan-peers",
         {"{'type':'lan-peers','peers':[{'deviceId':'P1','enc':{'iv':'a','ct':'b'},'updatedAt':3}]}"},
         {"lanPeers(P1)"},
         false},
        {"peer-modes",
         {"{'type':'peer-modes','cloudPeers':1,'lanPeers':2,'hosts':3}"},
         {"peerModes(1,2,3)"},
         false},
        {"error", {"{'type':'error','message':'Room is full'}"}, {"error(Room is full)"}, false},
        {"bodies that do not read",
         {"{'type':'msg','message':{'id':'M4'}}",
          "{'type':'peer-modes','cloudPeers':'1','lanPeers':2,'hosts':3}",
          "{'type':'history','reset':true,'messages':{}}", "{'type':'lan-peers','peers':[{'deviceId':1}]}",
          "{'type':'delete'}", "{'type':'ack','id':5}", "{'type':'file-init-ok','reqId':'R'}",
          "{'type':'error'}"},
         {inv, inv, inv, inv, inv, inv, inv, inv},
         false},
        {"nothing to report",
         {"not json", "[1,2]", "{'type':7}", "{'kind':'msg'}", "{'type':'pong'}", "{'type':'unheard-of'}",
          "{'type':'ack','id':'nobody waits'}", "{'type':'delete-ack','id':'nobody'}"},
         {},
         false},
    };
    // Keeps the relay from answering the join itself; its own history would join the room and mix
    // with the frames of the table.
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The joined state belongs to the connection, so a row needs a new one to start from "not
        // joined".
        makeConnection();
        events.clear();
        relay.clearReceived();
        open();
        // The frames are sent once the relay has seen the join, when this row's socket is surely
        // open to receive them.
        ASSERT_TRUE(waitForFrames(QStringLiteral("join"), 1));
        for (const QByteArray& frame : testCase.frames)
            relay.broadcast(json(frame.constData()), testCase.binary);
        sendMarkerAndWait();
        EXPECT_EQ(events, testCase.expected);
        EXPECT_EQ(connection->isConnected(), testCase.joins);
    }
}

TEST_F(RoomConnectionTest, FramesForUninstalledCallbacksAreNotRead) {
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    makeConnection();
    // Has to come after makeConnection(), which installs every callback.
    connection->onMessage = nullptr;
    connection->onLANPeers = nullptr;
    connection->onDelete = nullptr;
    connection->onPeerModes = nullptr;
    open();
    ASSERT_TRUE(waitForFrames(QStringLiteral("join"), 1));
    // The first four bodies are malformed, and with callbacks installed such bodies are reported
    // as invalid responses. The expected silence shows that the body is not examined when nobody
    // would receive it. The fifth is well formed and shows that the empty callback is not called.
    for (const char* frame :
         {"{'type':'lan-peers','peers':[{'deviceId':1}]}", "{'type':'msg','message':7}", "{'type':'delete'}",
          "{'type':'peer-modes'}", "{'type':'lan-peers','peers':[]}"})
        relay.broadcast(json(frame));
    sendMarkerAndWait();
    EXPECT_EQ(events, QStringList());
}

// The relay sends the same history at every join: a bad deleted id or cursor in it must neither fail
// the frame nor keep the room from being joined.
TEST_F(RoomConnectionTest, HistoryWithBadDeletedIdsAndCursorStillJoinsWithTheGoodIds) {
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    relay.behaviour().announcePeers = false;
    makeConnection();
    open();
    ASSERT_TRUE(waitForFrames(QStringLiteral("join"), 1));
    relay.broadcast(json("{'type':'history','reset':false,'complete':true,'messages':[],"
                         "'deletedIds':['GONE1',42,'GONE2'],'cursor':'12'}"));
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    // The number 42 is left out of the deleted ids, and the cursor is text and not a number, so it
    // counts as absent: "complete(none)".
    EXPECT_EQ(events, (QStringList{"history(;;GONE1,GONE2)", "complete(none)", "connection(true)"}));
}

TEST_F(RoomConnectionTest, MalformedMessageInAResetHistoryIsDroppedAndCountedWithTheReset) {
    relay.addMessage(roomID, wireMessage(QStringLiteral("GOOD1")));
    relay.addRawHistoryEntry(roomID, object("{'id':'BAD','ts':'yesterday','kind':'text'}"));
    relay.addMessage(roomID, wireMessage(QStringLiteral("GOOD2")));
    relay.behaviour().announcePeers = false;

    // A lambda without captures is needed for a plain function pointer, and it can reach this list
    // because the list is static. A static outlives the test, hence the clear.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            logged.append(QString::fromLatin1(context.category) + u' ' + text);
        });
    makeConnection();
    open();
    // The result is kept and asserted after the old handler is back; a fatal assertion in between
    // would leave this handler installed.
    const bool joined = waitUntil([this] { return connection->isConnected(); });
    qInstallMessageHandler(previous);
    ASSERT_TRUE(joined);

    // The relay numbered three entries, the malformed one included, so the cursor is 3 although
    // two messages are delivered.
    EXPECT_EQ(events,
              (QStringList{"history(GOOD1,GOOD2;reset;) dropped 1", "complete(3)", "connection(true)"}));
    // One line for the whole history. The handler receives the category separately and puts it in
    // front of the text, which is why the expected start names both.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(
        logged.first().startsWith(QStringLiteral("com.brisden.pellaro.mac.CloudSync Dropped 1 malformed")))
        << logged.first().toStdString();

    // A later history after the cursor that loses a message is delivered as it is, and the link
    // stays: the same bad message must not end every connection.
    relay.broadcast(
        json("{'type':'history','reset':false,'complete':true,'messages':[{'id':'BAD'}],'cursor':4}"));
    // Three lines from the join plus history and complete from the second frame make five.
    ASSERT_TRUE(waitUntil([this] { return events.size() == 5; }));
    EXPECT_EQ(events.mid(3), (QStringList{"history(;;) dropped 1", "complete(4)"}));
    EXPECT_TRUE(connection->isConnected());
}

// --- joining, heartbeat and losing the link ---------------------------------------------------

TEST_F(RoomConnectionTest, HandshakeTimeOutEndsTheLinkButKeepsTheRoom) {
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    makeConnection();
    open(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitUntil([this] { return !events.isEmpty(); }));
    // A handshake that runs out is reported as a lost connection, with no line from onError.
    EXPECT_EQ(events, QStringList{"connection(false)"});
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(connection->roomID(), roomID);
    // The relay learns of the close in a later turn of the event loop, so the count is waited for
    // before the close codes are read.
    ASSERT_TRUE(waitUntil([this] { return relay.openConnectionCount() == 0; }));
    // 1001 is the WebSocket close code for "going away".
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});

    // The room is still known, so the upload request passes its own check and then finds the room
    // not joined.
    const auto upload = startRecording(connection->requestUpload());
    ASSERT_TRUE(waitUntil([&] { return upload->done; }));
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::disconnected);
    // The refusal happens before anything is sent.
    EXPECT_TRUE(relay.receivedFrames(QStringLiteral("file-init")).isEmpty());
}

TEST_F(RoomConnectionTest, HandshakeTimeOutAfterTheJoinDoesNothing) {
    relay.behaviour().announcePeers = false;
    makeConnection();
    // Long enough for the join to succeed first; the wait of 300 ms below then runs well past this
    // limit, so a time-out still armed after the join would add a connection(false) line.
    open(std::chrono::milliseconds(50));
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    TestSupport::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_EQ(events, (QStringList{"history(;reset;)", "complete(none)", "connection(true)"}));
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(RoomConnectionTest, LossOfTheLinkFailsWaitingRequestsWithItsOwnError) {
    // cause breaks the link. timedOut says which error the waiting requests must get: the
    // connection's own time-out when the relay went silent, a NetworkError when the socket failed
    // or was closed.
    struct Case {
        const char* name;
        std::function<void(TestRelay&)> cause;
        bool timedOut;
    };
    const Case cases[] = {
        {"relay aborts", [](TestRelay& relay) { relay.abortConnections(); }, false},
        {"relay closes", [](TestRelay& relay) { relay.closeConnections(1011); }, false},
        {"relay falls silent after a ping",
         [](TestRelay& relay) { relay.behaviour().pingReply = TestRelay::PingReply::silence; }, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The previous row may have changed how pings are answered, so the defaults are restored
        // before replies are held.
        relay.behaviour() = TestRelay::Behaviour{};
        relay.behaviour().holdReplies = true;
        // The values are the heartbeat interval, the wait for a pong and the time-out of a
        // request. The last has to be far longer than the other two together (200 ms): a request
        // running out by itself would end with the same kind, timedOut, and hide whether the lost
        // link failed it.
        join(RoomConnectionTimings{std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                   std::chrono::seconds(30)});
        const auto message = sendText(QStringLiteral("M1"));
        const auto deletion = startRecording(connection->deleteMessage(QStringLiteral("M0")));
        // The deletion was sent last and frames arrive in order, so the message has reached the
        // relay as well and both requests are waiting.
        ASSERT_TRUE(waitForFrames(QStringLiteral("delete"), 1));
        // Forgets earlier pings, so that a ping found below was sent after the relay went silent.
        relay.clearReceived();
        testCase.cause(relay);
        ASSERT_TRUE(waitUntil([&] { return message->done && deletion->done; }));
        // One report for the lost link, however many requests fail with it.
        EXPECT_EQ(events, QStringList{"connection(false)"});
        EXPECT_FALSE(connection->isConnected());
        EXPECT_EQ(connection->roomID(), roomID);
        for (const auto& outcome : {message, deletion}) {
            if (testCase.timedOut) {
                EXPECT_EQ(roomErrorKind(outcome), RoomConnectionError::Kind::timedOut);
            } else {
                EXPECT_TRUE(outcome->errorAs<NetworkError>().has_value());
            }
        }
        if (testCase.timedOut) {
            EXPECT_FALSE(relay.receivedFrames(QStringLiteral("ping")).isEmpty());
        }
    }
}

TEST_F(RoomConnectionTest, AnyMessageKeepsTheHeartbeatAlive) {
    // The answer cannot be read as JSON, yet it must count as a sign of life.
    relay.behaviour().pingReply = TestRelay::PingReply::notJson;
    join(RoomConnectionTimings{std::chrono::milliseconds(30), std::chrono::milliseconds(60),
                               std::chrono::seconds(30)});
    // Five pings 30 ms apart span 4 × 30 = 120 ms, twice the 60 ms wait, so a link whose answers
    // did not count would have ended before the fifth.
    ASSERT_TRUE(waitForFrames(QStringLiteral("ping"), 5));
    EXPECT_TRUE(connection->isConnected());
    // An unreadable answer is not reported as an error either.
    EXPECT_EQ(events, QStringList());
    for (const QJsonObject& ping : relay.receivedFrames(QStringLiteral("ping")))
        EXPECT_EQ(ping, object("{'type':'ping'}"));
}

// At a wake the heartbeat does not wait out its interval: a ping goes out at once, and a silent relay
// ends the link one pong wait later.
TEST_F(RoomConnectionTest, ResumeProbesTheLinkAtOnce) {
    for (const auto& [reply, survives] :
         {std::pair{TestRelay::PingReply::pong, true}, std::pair{TestRelay::PingReply::silence, false}}) {
        SCOPED_TRACE(survives);
        relay.behaviour().pingReply = reply;
        // With an interval of an hour, a ping seen during the test can only come from the resume.
        join(RoomConnectionTimings{std::chrono::hours(1), std::chrono::milliseconds(200),
                                   std::chrono::seconds(30)});
        relay.clearReceived();
        connection->handleSystemResume();
        ASSERT_TRUE(waitForFrames(QStringLiteral("ping"), 1));
        if (survives) {
            sendMarkerAndWait();
            // Twice the 200 ms pong wait, so a probe that was still held to be unanswered would
            // have ended the link by now.
            QTest::qWait(400);
            EXPECT_TRUE(connection->isConnected());
            EXPECT_EQ(events, QStringList());
        } else {
            ASSERT_TRUE(waitUntil([this] { return !connection->isConnected(); }));
            EXPECT_EQ(events, QStringList{"connection(false)"});
        }
        events.clear();
    }
}

// Qt's timers stand still while the machine sleeps. Blocking the event loop past a deadline plays
// that part: the wake must settle what ran out at once, before any timer has had its turn.
TEST_F(RoomConnectionTest, ResumeEndsTheWaitsThatRanOutAsleep) {
    const auto sleepPast = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };

    relay.behaviour().holdReplies = true;
    // Here the request time-out, 150 ms, is the one limit that the 250 ms block exceeds; the
    // heartbeat values are far longer, so the link itself must survive.
    join(RoomConnectionTimings{std::chrono::hours(1), std::chrono::seconds(10),
                               std::chrono::milliseconds(150)});
    const auto message = sendText(QStringLiteral("M1"));
    const auto upload = startRecording(connection->requestUpload());
    // Makes sure that the requests have really been sent and are waiting before the thread is
    // blocked.
    ASSERT_TRUE(waitForFrames(QStringLiteral("file-init"), 1));
    // Started before the block like the two above, so in spite of its name it is expected to run
    // out with them.
    const auto fresh = startRecording(connection->deleteMessage(QStringLiteral("M0")));
    sleepPast(std::chrono::milliseconds(250));
    // Started after the block: its 150 ms begin here, so the resume must leave it in its table
    // although the other deletion is removed from the same one.
    const auto late = startRecording(connection->deleteMessage(QStringLiteral("M2")));
    connection->handleSystemResume();
    // The tables are emptied inside the call, while the waiting coroutines resume in a later turn.
    // That is why the counts are checked at once and the outcomes are waited for.
    EXPECT_EQ(connection->pendingMessageAckCount(), 0);
    EXPECT_EQ(connection->pendingRequestCount(), 0);
    // Sent after the wake: still within its own time.
    EXPECT_EQ(connection->pendingDeleteAckCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return message->done && upload->done && fresh->done; }));
    EXPECT_EQ(roomErrorKind(message), RoomConnectionError::Kind::timedOut);
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::timedOut);
    EXPECT_EQ(roomErrorKind(fresh), RoomConnectionError::Kind::timedOut);
    EXPECT_TRUE(connection->isConnected());
    // Ends the request that was still in time, which then fails as disconnected and not as timed
    // out.
    connection->disconnect(false);
    ASSERT_TRUE(waitUntil([&] { return late->done; }));
    EXPECT_EQ(roomErrorKind(late), RoomConnectionError::Kind::disconnected);

    // A ping whose wait ran out asleep.
    relay.clearReceived();
    // Replies flow again, but pings go unanswered, so that the pong wait is what runs out in this
    // part.
    relay.behaviour().holdReplies = false;
    relay.behaviour().pingReply = TestRelay::PingReply::silence;
    // A ping goes out after 50 ms and may wait 150 ms for its answer; blocking for 250 ms from the
    // moment the relay has it passes that limit.
    join(RoomConnectionTimings{std::chrono::milliseconds(50), std::chrono::milliseconds(150),
                               std::chrono::seconds(30)});
    ASSERT_TRUE(waitForFrames(QStringLiteral("ping"), 1));
    sleepPast(std::chrono::milliseconds(250));
    connection->handleSystemResume();
    // Checked without spinning the event loop: the link must have been ended inside the call,
    // before a timer could fire.
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(events, QStringList{"connection(false)"});
    events.clear();

    // A handshake that ran out asleep.
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    makeConnection();
    open(std::chrono::milliseconds(150));
    // The count is 2 because join() above already sent one since the last clearReceived().
    ASSERT_TRUE(waitForFrames(QStringLiteral("join"), 2));
    sleepPast(std::chrono::milliseconds(250));
    connection->handleSystemResume();
    EXPECT_EQ(events, QStringList{"connection(false)"});
}

// Calling open() twice on one connection replaces the socket. Its waiting request fails as
// disconnected, but no connection(false) line appears, because to the owner this is one continued
// use of the connection.
TEST_F(RoomConnectionTest, OpeningAgainDropsTheJoinedSocketSilently) {
    relay.behaviour().holdReplies = true;
    join();
    const auto message = sendText(QStringLiteral("M1"));
    ASSERT_TRUE(waitForFrames(QStringLiteral("msg"), 1));

    open();
    // The joined state is dropped at once, before the new socket has joined.
    EXPECT_FALSE(connection->isConnected());
    ASSERT_TRUE(waitUntil([&] { return message->done && connection->isConnected(); }));
    EXPECT_EQ(roomErrorKind(message), RoomConnectionError::Kind::disconnected);
    // The relay stored M1 although its acknowledgement was held back, so the new join delivers it
    // with cursor 1.
    EXPECT_EQ(events, (QStringList{"history(M1;reset;)", "complete(1)", "connection(true)"}));
    ASSERT_TRUE(waitUntil([this] { return relay.clientCloseCodes().size() == 1; }));
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});
}

TEST_F(RoomConnectionTest, DisconnectReportsOnlyWhenAskedAndForgetsTheRoom) {
    makeConnection();
    // The report is made on request even though nothing was ever opened.
    connection->disconnect(true);
    EXPECT_EQ(events, QStringList{"connection(false)"});

    // Replaces the connection and clears events, so the line from the first part does not carry
    // over.
    join();
    connection->disconnect(false);
    EXPECT_EQ(events, QStringList());
    EXPECT_FALSE(connection->isConnected());
    // Differs from a lost link or a handshake that ran out, after which the room is still known.
    EXPECT_FALSE(connection->roomID().has_value());
    ASSERT_TRUE(waitUntil([this] { return relay.clientCloseCodes().size() == 1; }));
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});
    // Gives a late report from the closing socket time to arrive before events is checked again.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(events, QStringList());
}

// --- requests and acknowledgements ------------------------------------------------------------

TEST_F(RoomConnectionTest, OutboundRequestFramesAreExact) {
    join();
    const auto plain = sendText(QStringLiteral("M1"));
    const auto withKey = startRecording(connection->sendMessage(
        QStringLiteral("M2"), QStringLiteral("transfer-file"), payload, QStringLiteral("file-9")));
    // Not ASCII: the frame's length in bytes differs from its length in characters.
    const auto deletion = startRecording(connection->deleteMessage(QStringLiteral("M3-é")));
    const auto upload = startRecording(connection->requestUpload());
    const auto download = startRecording(connection->requestDownloadURL(QStringLiteral("file-9")));
    const auto advertise = startRecording(connection->advertiseLAN(deviceID, payload));
    const auto withdraw = startRecording(connection->unadvertiseLAN(deviceID));
    const auto raw = startRecording(
        connection->request(QStringLiteral("file-url"), QStringLiteral("REQ-1"),
                            QJsonObject{{"type", "spoofed"}, {"reqId", "spoofed"}, {"key", "k"}}));
    ASSERT_TRUE(waitUntil([&] {
        return plain->done && withKey->done && deletion->done && upload->done && download->done &&
               advertise->done && withdraw->done && raw->done;
    }));

    QList<QJsonObject> frames;
    for (const TestRelay::ReceivedFrame& frame : relay.received()) {
        EXPECT_FALSE(frame.binary);
        // The join comes from the helper. Without it, the index of a frame equals the position of
        // the call that sent it.
        if (frame.type() != QLatin1StringView("join"))
            frames.append(*frame.frame);
    }
    // Fatal, because the frames are indexed below.
    ASSERT_EQ(frames.size(), 8);
    // These ids are made by the connection, so the test can check only their form and that the two
    // differ, and then put them into the expected texts.
    const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString uploadID = frames[3].value("reqId").toString();
    const QString downloadID = frames[4].value("reqId").toString();
    EXPECT_TRUE(upperUuid.match(uploadID).hasMatch()) << uploadID.toStdString();
    EXPECT_TRUE(upperUuid.match(downloadID).hasMatch()) << downloadID.toStdString();
    EXPECT_NE(uploadID, downloadID);

    // REQID stands for an id known only at run time. Frames without one leave reqId empty, and the
    // lower-case letters in the key "reqId" keep it from being replaced.
    const auto expect = [](const char* text, const QString& reqId = {}) {
        return QJsonDocument::fromJson(json(text)
                                           .replace("ROOM", roomID.toUtf8())
                                           .replace("DEVICE", deviceID.toUtf8())
                                           .replace("REQID", reqId.toUtf8()))
            .object();
    };
    EXPECT_EQ(
        frames[0],
        expect("{'type':'msg','id':'M1','kind':'text','enc':{'iv':'AAAAAAAAAAAAAAAA','ct':'c2VhbGVk'}}"));
    EXPECT_EQ(frames[1],
              expect("{'type':'msg','id':'M2','kind':'transfer-file','enc':{'iv':'AAAAAAAAAAAAAAAA',"
                     "'ct':'c2VhbGVk'},'fileKey':'file-9'}"));
    EXPECT_EQ(frames[2], expect("{'type':'delete','id':'M3-é'}"));
    EXPECT_EQ(frames[3],
              expect("{'type':'file-init','reqId':'REQID','transport':'proxy','roomId':'ROOM'}", uploadID));
    EXPECT_EQ(frames[4], expect("{'type':'file-url','reqId':'REQID','key':'file-9','transport':'proxy',"
                                "'roomId':'ROOM'}",
                                downloadID));
    EXPECT_EQ(frames[5], expect("{'type':'lan-advertise','deviceId':'DEVICE','enc':{'iv':'AAAAAAAAAAAAAAAA',"
                                "'ct':'c2VhbGVk'}}"));
    EXPECT_EQ(frames[6], expect("{'type':'lan-unadvertise','deviceId':'DEVICE'}"));
    EXPECT_EQ(frames[7], expect("{'type':'file-url','reqId':'REQ-1','key':'k'}"));

    // The relay's acknowledgements carry the revisions it gave.
    EXPECT_EQ(plain->value, std::optional<qint64>(1));
    EXPECT_EQ(withKey->value, std::optional<qint64>(2));
    // Deletions draw on the same counter as messages: after two messages the deletion gets 3.
    EXPECT_EQ(deletion->value, std::optional<qint64>(3));
    // The sum of three counts is zero only if every table is empty, so no answered request leaves
    // an entry behind.
    EXPECT_EQ(connection->pendingRequestCount() + connection->pendingMessageAckCount() +
                  connection->pendingDeleteAckCount(),
              0);
}

TEST_F(RoomConnectionTest, OnlyFramesWithoutReplyGoOutBeforeTheJoin) {
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    makeConnection();
    // Called before there is a socket, so this one fails as disconnected and its frame is not kept
    // for later.
    const auto early = startRecording(connection->advertiseLAN(deviceID, payload));
    open();
    // Sent while the socket is still opening: it follows the join rather than being lost.
    const auto opening = startRecording(connection->advertiseLAN(deviceID, payload));
    ASSERT_TRUE(waitUntil([&] { return early->done && opening->done; }));
    EXPECT_EQ(roomErrorKind(early), RoomConnectionError::Kind::disconnected);
    EXPECT_FALSE(opening->error);

    // The room never gets joined here. Requests that expect a reply must then fail, whereas the
    // withdrawal of a LAN advertisement goes out.
    const std::vector<std::shared_ptr<TaskOutcome<std::optional<qint64>>>> acknowledged = {
        sendText(QStringLiteral("M1")), startRecording(connection->deleteMessage(QStringLiteral("M1")))};
    const auto upload = startRecording(connection->requestUpload());
    const auto download = startRecording(connection->requestDownloadURL(QStringLiteral("k")));
    const auto withdraw = startRecording(connection->unadvertiseLAN(deviceID));
    // Nothing completes inside the call that causes it.
    EXPECT_FALSE(acknowledged[0]->done || acknowledged[1]->done || upload->done || download->done ||
                 withdraw->done);
    ASSERT_TRUE(waitUntil([&] {
        return acknowledged[0]->done && acknowledged[1]->done && upload->done && download->done &&
               withdraw->done;
    }));
    for (const auto& outcome : acknowledged)
        EXPECT_EQ(roomErrorKind(outcome), RoomConnectionError::Kind::disconnected);
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::disconnected);
    EXPECT_EQ(roomErrorKind(download), RoomConnectionError::Kind::disconnected);
    EXPECT_FALSE(withdraw->error);

    QStringList types;
    for (const TestRelay::ReceivedFrame& frame : relay.received())
        types.append(frame.type());
    // One lan-advertise and not two, because the early one was lost, and no trace of the message,
    // the deletion or the file requests.
    EXPECT_EQ(types, (QStringList{"join", "lan-advertise", "lan-unadvertise"}));
}

TEST_F(RoomConnectionTest, ErrorFrameFailsEveryTableInOrderBeforeOnError) {
    relay.behaviour().holdReplies = true;
    join();
    const auto deletion = startRecording(connection->deleteMessage(QStringLiteral("D1")));
    const auto first = sendText(QStringLiteral("M1"));
    const auto second = sendText(QStringLiteral("M2"));
    const auto upload = startRecording(connection->requestUpload());
    // The upload was sent last, so its arrival means that the relay holds all four.
    ASSERT_TRUE(waitForFrames(QStringLiteral("file-init"), 1));

    QString seenAtError;
    // Records the state at the moment of the callback. The tables must already be empty, while
    // resumed=0 shows that no waiting coroutine has continued yet.
    connection->onError = [&](QString message) {
        seenAtError = QStringLiteral("%1 tables=%2,%3,%4 resumed=%5")
                          .arg(message)
                          .arg(connection->pendingRequestCount())
                          .arg(connection->pendingMessageAckCount())
                          .arg(connection->pendingDeleteAckCount())
                          .arg(deletion->done || first->done || second->done || upload->done ? 1 : 0);
    };
    relay.broadcast(json("{'type':'error','message':'Room is full'}"));
    ASSERT_TRUE(waitUntil([&] { return deletion->done && first->done && second->done && upload->done; }));
    EXPECT_EQ(seenAtError, QStringLiteral("Room is full tables=0,0,0 resumed=0"));
    for (const auto& outcome : {deletion, first, second}) {
        // Fatal, because the next line dereferences the error.
        ASSERT_EQ(roomErrorKind(outcome), RoomConnectionError::Kind::server);
        EXPECT_EQ(outcome->errorAs<RoomConnectionError>()->message(), QStringLiteral("Room is full"));
    }
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::server);
    // The order is file requests, then messages, then deletions, although the deletion was started
    // first here: the tables decide, not the time of the call. min and max leave the order of the
    // two messages open.
    EXPECT_LT(upload->completionOrder, std::min(first->completionOrder, second->completionOrder));
    EXPECT_LT(std::max(first->completionOrder, second->completionOrder), deletion->completionOrder);

    // The link stays, and the replies that come after are dropped without a report.
    EXPECT_TRUE(connection->isConnected());
    // The entries these replies name are gone, so they must find nothing to complete and must not
    // be reported.
    relay.releaseHeldReplies();
    sendMarkerAndWait();
    EXPECT_EQ(events, QStringList());
}

TEST_F(RoomConnectionTest, RepliesCompleteOnlyTheEntryTheyName) {
    relay.behaviour().holdReplies = true;
    join();
    const auto first = sendText(QStringLiteral("M1"));
    const auto second = sendText(QStringLiteral("M2"));
    const auto upload = startRecording(connection->requestUpload());
    ASSERT_TRUE(waitForFrames(QStringLiteral("file-init"), 1));
    const QString reqId = relay.receivedFrames(QStringLiteral("file-init")).first().value("reqId").toString();

    // This acknowledgement has no revision and completes M2 with an empty one. The next names M2
    // again with revision 5 but comes too late, so the value stays empty.
    relay.broadcast(json("{'type':'ack','id':'M2'}"));
    relay.broadcast(json("{'type':'ack','id':'M2','revision':5}"));
    relay.broadcast(json("{'type':'file-init-ok','reqId':'FOREIGN','key':'k','maxBytes':1,"
                         "'upload':{'method':'PUT','url':'http://127.0.0.1/u'}}"));
    // An id that is not text cannot name an entry. This is the one frame here that is reported as
    // an error; the unknown reqId before it is not.
    relay.broadcast(json("{'type':'ack','id':5}"));
    sendMarkerAndWait();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->value, revisionResult(std::nullopt));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(upload->done);
    EXPECT_EQ(connection->pendingMessageAckCount(), 1);
    EXPECT_EQ(connection->pendingRequestCount(), 1);
    EXPECT_EQ(events, QStringList{QStringLiteral("error(") + invalidResponseText + u')'});

    // A download grant under the upload's id completes that request, which cannot use it.
    QJsonObject wrongShape = object("{'type':'file-url-ok','url':'http://127.0.0.1/f'}");
    // The id was made by the connection, so it is added here to a reply that has the form of a
    // download grant.
    wrongShape.insert("reqId", reqId);
    relay.broadcastFrame(wrongShape);
    ASSERT_TRUE(waitUntil([&] { return upload->done; }));
    // The matching id removes the entry even though the body does not fit; the request ends with
    // an error at once instead of waiting for its time-out.
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::invalidResponse);
    EXPECT_EQ(connection->pendingRequestCount(), 0);
}

TEST_F(RoomConnectionTest, RequestTimesOutAndItsLateReplyIsDropped) {
    relay.behaviour().holdReplies = true;
    // Only the request time-out is short, so the heartbeat plays no part and the link is still
    // joined at the end.
    join(RoomConnectionTimings{std::chrono::seconds(20), std::chrono::seconds(10),
                               std::chrono::milliseconds(100)});
    const auto message = sendText(QStringLiteral("M1"));
    const auto upload = startRecording(connection->requestUpload());
    ASSERT_TRUE(waitUntil([&] { return message->done && upload->done; }));
    EXPECT_EQ(roomErrorKind(message), RoomConnectionError::Kind::timedOut);
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::timedOut);
    // The answers to the two requests arrive now, after their entries were removed.
    relay.releaseHeldReplies();
    sendMarkerAndWait();
    EXPECT_EQ(events, QStringList());
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(RoomConnectionTest, SecondRequestUnderABusyIdReplacesTheFirst) {
    // Generous margins: the first request's time-out fires well before the second's, and the
    // second must outlive it.
    const auto timeout = std::chrono::milliseconds(1500);
    relay.behaviour().holdReplies = true;
    join(RoomConnectionTimings{std::chrono::seconds(20), std::chrono::seconds(10), timeout});
    const auto first = sendText(QStringLiteral("M1"));
    // The second request starts at 750 ms, so its time-out falls at 2250 ms, and that of the first
    // would have been at 1500 ms.
    TestSupport::spinEventLoop(timeout / 2);
    const auto second = sendText(QStringLiteral("M1"));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    // Replacement ends the first request as disconnected, not as timed out.
    EXPECT_EQ(roomErrorKind(first), RoomConnectionError::Kind::disconnected);

    // Another 750 + 250 ms lead to about 1750 ms: past the first request's limit and before the
    // second's. A timer left over from the first must not have ended the entry that now bears its
    // id.
    TestSupport::spinEventLoop(timeout / 2 + std::chrono::milliseconds(250));
    EXPECT_FALSE(second->done);
    relay.releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_EQ(second->value, revisionResult(1));
}

TEST_F(RoomConnectionTest, DestroyingTheConnectionFailsWhatWaits) {
    relay.behaviour().holdReplies = true;
    join();
    const auto message = sendText(QStringLiteral("M1"));
    const auto deletion = startRecording(connection->deleteMessage(QStringLiteral("M2")));
    const auto upload = startRecording(connection->requestUpload());
    ASSERT_TRUE(waitForFrames(QStringLiteral("file-init"), 1));
    connection.reset();
    // The destructor only arranges for the coroutines to resume; they continue in a later turn,
    // when the connection no longer exists.
    EXPECT_FALSE(message->done || deletion->done || upload->done);
    ASSERT_TRUE(waitUntil([&] { return message->done && deletion->done && upload->done; }));
    EXPECT_EQ(roomErrorKind(message), RoomConnectionError::Kind::disconnected);
    EXPECT_EQ(roomErrorKind(deletion), RoomConnectionError::Kind::disconnected);
    EXPECT_EQ(roomErrorKind(upload), RoomConnectionError::Kind::disconnected);
    // Destruction calls no callback, unlike a lost link.
    EXPECT_EQ(events, QStringList());
    ASSERT_TRUE(waitUntil([this] { return relay.openConnectionCount() == 0; }));
    // The socket is still closed in the regular way, with the same code as after disconnect().
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});
}

TEST_F(RoomConnectionTest, OwnerMayDropTheConnectionFromInsideACallback) {
    // Inside the report of a lost link, from inside the socket's own signal.
    relay.behaviour().holdReplies = true;
    join();
    const auto message = sendText(QStringLiteral("M1"));
    ASSERT_TRUE(waitForFrames(QStringLiteral("msg"), 1));
    // The callback destroys the connection that is calling it, so nothing after the call may use a
    // member. The waiting message must still end, and with the network error.
    connection->onConnectionChange = [this](bool) { connection.reset(); };
    relay.abortConnections();
    ASSERT_TRUE(waitUntil([&] { return connection == nullptr && message->done; }));
    EXPECT_TRUE(message->errorAs<NetworkError>().has_value());

    // Inside a history callback, with more of the same frame still to dispatch.
    relay.behaviour() = TestRelay::Behaviour{};
    relay.behaviour().announcePeers = false;
    makeConnection();
    // Completion and the joined report would follow from the same frame, but the connection is
    // gone after this callback.
    connection->onHistory = [this](QList<WireMessage>, bool, QStringList, qsizetype) { connection.reset(); };
    open();
    ASSERT_TRUE(waitUntil([this] { return connection == nullptr; }));
    // Gives work that was still queued for the destroyed connection a turn to run while the test
    // is watching.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
}

// --- the test relay as a room -----------------------------------------------------------------

TEST_F(RoomConnectionTest, TheTestRelayPassesMessagesDeletionsAndFilesAround) {
    makeConnection();
    RoomConnection phone;
    QStringList phoneEvents;
    phone.onMessage = [&](WireMessage message) {
        phoneEvents.append(QStringLiteral("message(%1;%2)").arg(message.id, optionalText(message.revision)));
    };
    phone.onDelete = [&](QString id, std::optional<qint64> revision) {
        phoneEvents.append(QStringLiteral("delete(%1;%2)").arg(id, optionalText(revision)));
    };
    phone.onPeerModes = [&](PeerModesSummary summary) {
        phoneEvents.append(QStringLiteral("peerModes(%1,%2,%3)")
                               .arg(summary.cloudPeers)
                               .arg(summary.lanPeers)
                               .arg(summary.hosts));
    };
    phone.onLANPeers = [&](QList<LANPeerAdvertisement> peers) {
        // A device id is written only when exactly one peer is listed, so another number of peers
        // cannot match the line awaited below.
        phoneEvents.append(
            QStringLiteral("lanPeers(%1)").arg(peers.size() == 1 ? peers.first().deviceId : ""));
    };
    // The phone joins first as a client in cloud mode and so sees the host arrive later.
    phone.connect(roomID, std::nullopt, QStringLiteral("PHONE"), QStringLiteral("client"),
                  QStringLiteral("cloud"), false, relay.roomURL(roomID));
    ASSERT_TRUE(waitUntil([&] { return phone.isConnected(); }));
    open();
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    // One cloud peer, no LAN peer and one host: the summary counts the whole room, and both sides
    // get the same numbers.
    ASSERT_TRUE(waitUntil([&] { return phoneEvents.contains(QStringLiteral("peerModes(1,0,1)")); }));
    EXPECT_TRUE(events.contains(QStringLiteral("peerModes(1,0,1)")));

    const auto sent = sendText(QStringLiteral("M1"));
    const auto deleted = startRecording(connection->deleteMessage(QStringLiteral("M1")));
    const auto advertised = startRecording(connection->advertiseLAN(deviceID, payload));
    ASSERT_TRUE(waitUntil([&] { return sent->done && deleted->done && advertised->done; }));
    // The advertisement was sent after the message and the deletion. Once the phone has it, the
    // two earlier frames have arrived as well and can be checked without a further wait.
    ASSERT_TRUE(
        waitUntil([&] { return phoneEvents.contains(QStringLiteral("lanPeers(") + deviceID + u')'); }));
    EXPECT_EQ(sent->value, revisionResult(1));
    EXPECT_EQ(deleted->value, revisionResult(2));
    EXPECT_TRUE(phoneEvents.contains(QStringLiteral("message(M1;1)")));
    EXPECT_TRUE(phoneEvents.contains(QStringLiteral("delete(M1;2)")));

    // An upload slot and a download URL that work against the relay's file server.
    const auto upload = startRecording(connection->requestUpload());
    ASSERT_TRUE(waitUntil([&] { return upload->done; }));
    ASSERT_TRUE(upload->value.has_value());
    QNetworkAccessManager network;
    // Keeps requests to the local file server from going through a proxy set on the machine.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest put(upload->value->upload.url);
    // The reply belongs to the caller, and being declared after the manager it is destroyed before
    // it.
    std::unique_ptr<QNetworkReply> putReply(network.put(put, QByteArray("sealed bytes")));
    ASSERT_TRUE(waitUntil([&] { return putReply->isFinished(); }));
    EXPECT_EQ(putReply->error(), QNetworkReply::NoError);
    EXPECT_EQ(relay.file(upload->value->key), QByteArray("sealed bytes"));

    // The other connection asks for the same key, so the URL must lead to the bytes that the first
    // one uploaded.
    const auto download = startRecording(phone.requestDownloadURL(upload->value->key));
    ASSERT_TRUE(waitUntil([&] { return download->done; }));
    ASSERT_TRUE(download->value.has_value());
    std::unique_ptr<QNetworkReply> getReply(network.get(QNetworkRequest(download->value->url)));
    ASSERT_TRUE(waitUntil([&] { return getReply->isFinished(); }));
    EXPECT_EQ(getReply->readAll(), QByteArray("sealed bytes"));

    // A later join with the cursor gets only what came after it, with the deletions.
    relay.addMessage(roomID, wireMessage(QStringLiteral("M2")));
    events.clear();
    // Revision 1 was the message M1, 2 its deletion and 3 is M2. After cursor 1 the history
    // therefore holds M2 and the deletion of M1, carries no reset mark and ends at cursor 3.
    connection->connect(roomID, 1, deviceID, QStringLiteral("host"), QStringLiteral("host"), false,
                        relay.roomURL(roomID));
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    // Reports about peers may follow the join, so only the first three lines are compared.
    EXPECT_EQ(events.mid(0, 3), (QStringList{"history(M2;;M1)", "complete(3)", "connection(true)"}));
}

// --- against an independent WebSocket implementation ------------------------------------------

TEST_F(RoomConnectionTest, SpeaksToAnIndependentWebSocketServer) {
    // Python's websockets plays the relay: it answers the join with "joined", acknowledges a message
    // in a binary frame and reports the path, the frames and the close code it saw.
    const char* script = R"PY(
import asyncio, json, sys, websockets

async def main():
    report = {"frames": [], "text": []}
    done = asyncio.Event()
    async def handler(ws, path=None):
        report["path"] = ws.path
        try:
            async for message in ws:
                report["text"].append(isinstance(message, str))
                frame = json.loads(message)
                report["frames"].append(frame)
                if frame["type"] == "join":
                    await ws.send(json.dumps({"type": "joined"}))
                elif frame["type"] == "msg":
                    await ws.send(json.dumps({"type": "ack", "id": frame["id"], "revision": 7}).encode())
                elif frame["type"] == "ping":
                    await ws.send(json.dumps({"type": "pong"}))
        except websockets.ConnectionClosed:
            pass
        await ws.wait_closed()
        report["closeCode"] = ws.close_code
        done.set()
    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.wait_for(done.wait(), 60)
    print(json.dumps(report), flush=True)

asyncio.run(main())
)PY";
    QProcess python;
    // The Debian interpreter, which sees python3-websockets whatever other python3 is on the PATH.
    python.start(TestSupport::systemPython(), {QStringLiteral("-c"), QString::fromUtf8(script)});
    ASSERT_TRUE(python.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(waitUntil([&] {
        output += python.readAllStandardOutput();
        // The first line of output is the port. A script that ends early also stops the wait, and
        // the check below then shows its error output.
        return output.contains('\n') || python.state() == QProcess::NotRunning;
    }));
    // The system picks the port, as the script asks for port 0. Output that is not a number
    // converts to 0 and fails the next check.
    const int port = output.trimmed().toInt();
    ASSERT_GT(port, 0) << python.readAllStandardError().toStdString();

    // A ping is due after 100 ms, and the pong wait of 5 s leaves room for a slow interpreter.
    makeConnection(RoomConnectionTimings{std::chrono::milliseconds(100), std::chrono::seconds(5),
                                         std::chrono::seconds(30)});
    connection->connect(roomID, 12, deviceID, QStringLiteral("host"), QStringLiteral("host"), false,
                        QUrl(QStringLiteral("ws://127.0.0.1:%1/vault/ws/%2").arg(port).arg(roomID)));
    ASSERT_TRUE(waitUntil([this] { return connection->isConnected(); }));
    const auto message = sendText(QStringLiteral("M1"));
    ASSERT_TRUE(waitUntil([&] { return message->done; }));
    // The script sends this acknowledgement as bytes, so the value 7 shows that a reply in a
    // binary frame completes the request.
    EXPECT_EQ(message->value, revisionResult(7));
    // Three heartbeat intervals, so that at least one ping reaches the script before the
    // disconnect; the check of the third frame relies on it.
    TestSupport::spinEventLoop(std::chrono::milliseconds(300));
    EXPECT_TRUE(connection->isConnected());
    // The close ends the script's handler, after which it prints its report and exits.
    connection->disconnect(false);

    ASSERT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    // output still holds the port line, so the report is the last line. If the script failed, that
    // line is not a JSON object and the report is empty.
    const QList<QByteArray> lines = (output + python.readAllStandardOutput()).trimmed().split('\n');
    const QJsonObject report = QJsonDocument::fromJson(lines.last()).object();
    ASSERT_FALSE(report.isEmpty()) << python.readAllStandardError().toStdString();
    EXPECT_EQ(report.value("path").toString(), QStringLiteral("/vault/ws/") + roomID);
    EXPECT_EQ(report.value("closeCode").toInt(), 1001);
    const QJsonArray frames = report.value("frames").toArray();
    // Join, message and ping; more pings may follow, so the number is a lower bound.
    ASSERT_GE(frames.size(), 3);
    EXPECT_EQ(frames.at(0).toObject(),
              QJsonDocument::fromJson(json("{'type':'join','roomId':'ROOM','cursor':12,"
                                           "'deviceId':'DEVICE','role':'host','mode':'host'}")
                                          .replace("ROOM", roomID.toUtf8())
                                          .replace("DEVICE", deviceID.toUtf8()))
                  .object());
    EXPECT_EQ(frames.at(1).toObject().value("type").toString(), QStringLiteral("msg"));
    EXPECT_EQ(frames.at(2).toObject().value("type").toString(), QStringLiteral("ping"));
    // The script noted for every message whether it came as text; the connection must not send
    // binary frames even though it accepts them.
    for (const QJsonValue& isText : report.value("text").toArray())
        EXPECT_TRUE(isText.toBool());
}

} // namespace
