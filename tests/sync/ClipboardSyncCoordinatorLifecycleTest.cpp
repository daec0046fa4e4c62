/*
 * Drives a clipboard sync coordinator through start, stop, shutdown, link loss and reconnect
 * against a test relay, then checks what both sides saw. The tests change the relay's behaviour or
 * drop its connections, let the event loop run until the coordinator reaches a state, and compare
 * its status, history cursor, attempt count and connection generation. The fixture's list of
 * events records what the coordinator reported, so order and repeats are checked as well as end
 * states. Relay behaviour has to be set before the step that connects. To prove that something
 * does not happen, the tests spin the loop for a fixed time, since there is no condition to wait
 * for.
 */
#include "relay/RoomConnectionError.h"
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

#include <QTcpServer>

using namespace SyncFixture;
using TestSupport::spinEventLoop;
using TestSupport::waitUntil;
using Status = ClipboardSyncCoordinator::Status;

namespace {

// Adds nothing to the shared fixture; the separate type keeps these tests, which use its normal
// settings, apart from the group below that overrides them.
class LifecycleTest : public CoordinatorTest {};

TEST_F(LifecycleTest, TextsAndEndpointForViews) {
    EXPECT_EQ(Status::notConfigured().text(), QStringLiteral("Sync not configured"));
    EXPECT_EQ(Status::connecting().text(), QStringLiteral("Connecting"));
    EXPECT_EQ(Status::connected().text(), QStringLiteral("LAN ready · End-to-end encrypted"));
    EXPECT_EQ(Status::disconnected().text(), QStringLiteral("Offline — changes are queued"));
    EXPECT_EQ(Status::lanConnected(3).text(), QStringLiteral("LAN Direct (3 connected)"));
    // The peer count is part of a status's identity, so going from 2 to 3 peers counts as a
    // change.
    EXPECT_NE(Status::lanConnected(3), Status::lanConnected(2));

    using Info = ClipboardSyncCoordinator::LocalServerInfo;
    // An endpoint needs both a port and an address: lacking either gives no value rather than half
    // an endpoint. With two addresses, the first one listed is used.
    EXPECT_EQ((Info{std::nullopt, {QStringLiteral("192.0.2.1")}, 0, 0}).primaryEndpoint(), std::nullopt);
    EXPECT_EQ((Info{8080, {}, 0, 0}).primaryEndpoint(), std::nullopt);
    EXPECT_EQ(
        (Info{8080, {QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")}, 0, 0}).primaryEndpoint(),
        QStringLiteral("192.0.2.1:8080"));
}

// Each case drives the coordinator through a few steps from new; the status reports come only
// on a change, the server info on every step that reports it.
TEST_F(LifecycleTest, StatusIsReportedOnlyWhenItChanges) {
    // The steps receive the fixture as an argument, so the table's lambdas capture nothing, and
    // the name tells which row failed.
    struct Case {
        const char* name;
        std::function<void(LifecycleTest&)> steps;
        QStringList expected;
    };
    // A new coordinator already reads not configured, so starting it with an empty or blank code
    // reports the server info but no status. After a join the same empty code does change the
    // status, from connected to not configured, and both reports appear. The second stop in a row
    // adds just another info.
    const Case cases[] = {
        {"an empty code", [](LifecycleTest& t) { t.coordinator->start(QString(), 12); }, {"info(peers=0)"}},
        {"a blank code",
         [](LifecycleTest& t) { t.coordinator->start(QStringLiteral(" \n\t "), std::nullopt); },
         {"info(peers=0)"}},
        {"a code, then joined",
         [](LifecycleTest& t) { t.startAndJoin(); },
         {"status(connecting)", "status(connected)"}},
        {"joined, then an empty code",
         [](LifecycleTest& t) {
             t.startAndJoin();
             t.coordinator->start(QString(), std::nullopt);
         },
         {"status(connecting)", "status(connected)", "status(notConfigured)", "info(peers=0)"}},
        {"stop twice",
         [](LifecycleTest& t) {
             t.startAndJoin();
             t.coordinator->stop();
             t.coordinator->stop();
         },
         {"status(connecting)", "status(connected)", "status(notConfigured)", "info(peers=0)",
          "info(peers=0)"}},
        {"a room that never answers the join",
         [](LifecycleTest& t) {
             // Without an answer to the join, an open link still reads connecting; 300 ms of
             // silence brings no further report.
             t.relay.behaviour().joinReply = TestRelay::JoinReply::silence;
             t.coordinator->start(codeA, std::nullopt);
             spinEventLoop(std::chrono::milliseconds(300));
         },
         {"status(connecting)"}},
    };
    // The rows share one relay and one event list, so both are reset and a new coordinator is
    // built before the steps run; otherwise a row would inherit the status and reports of the one
    // before. Peer announcements are off because they would add info reports to the expected
    // lists.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        relay.behaviour() = TestRelay::Behaviour{};
        relay.behaviour().announcePeers = false;
        events.clear();
        makeCoordinator();
        testCase.steps(*this);
        QStringList reports;
        for (const QString& event : events) {
            if (event.startsWith(QStringLiteral("status")) || event.startsWith(QStringLiteral("info")))
                reports.append(event);
        }
        EXPECT_EQ(reports, testCase.expected);
    }
}

// A code made of spaces counts as no code, yet the cursor passed with it is still stored: 42 goes
// in and 42 is read back, with no session and no connection.
TEST_F(LifecycleTest, EmptyCodeKeepsTheCursorAndConnectsNothing) {
    makeCoordinator();
    coordinator->start(QStringLiteral("   "), 42);
    EXPECT_EQ(coordinator->historyCursor(), 42);
    EXPECT_FALSE(coordinator->session().has_value());
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(relay.openConnectionCount(), 0);
    EXPECT_EQ(coordinator->status(), Status::notConfigured());
}

TEST_F(LifecycleTest, JoinsTheSessionRoomAsHostWithTheCursor) {
    startAndJoin(codeA, 7);
    EXPECT_EQ(relay.requestPaths(), QStringList{QStringLiteral("/vault/ws/") + roomA()});
    const QList<QJsonObject> joins = relay.receivedFrames(QStringLiteral("join"));
    // The whole object is compared, so an added or missing field in the join frame fails the test,
    // not just a wrong value.
    ASSERT_EQ(joins.size(), 1);
    EXPECT_EQ(joins.first(), (QJsonObject{{"type", "join"},
                                          {"roomId", roomA()},
                                          {"cursor", 7},
                                          {"deviceId", thisDevice},
                                          {"role", "host"},
                                          {"mode", "host"}}));
    EXPECT_EQ(coordinator->session()->roomID, roomA());
}

// Starting again with the code already in use still opens a new link and joins with the new
// cursor. The generation rises by exactly one, and the old link's closing must not be taken for a
// loss, which would leave a pending delay or a raised attempt count.
TEST_F(LifecycleTest, StartWhileJoinedReplacesTheLinkWithoutAReconnect) {
    startAndJoin();
    const qint64 generation = coordinator->connectionGeneration();
    events.clear();
    coordinator->start(codeA, 3);
    // The status has to change within start() itself, before the event loop runs again.
    EXPECT_EQ(coordinator->status(), Status::connecting());
    ASSERT_TRUE(waitUntil([this] { return coordinator->isSignalingConnected(); }));
    EXPECT_EQ(coordinator->connectionGeneration(), generation + 1);
    EXPECT_FALSE(coordinator->pendingReconnectDelay().has_value());
    EXPECT_EQ(coordinator->reconnectAttempt(), 0);
    EXPECT_EQ(relay.receivedFrames(QStringLiteral("join")).last().value("cursor").toInteger(), 3);
    EXPECT_EQ(eventsMatching(QStringLiteral("status")),
              (QStringList{"status(connecting)", "status(connected)"}));
}

TEST_F(LifecycleTest, StopWithdrawsTheAdvertisementOnTheJoinedLinkThenClosesIt) {
    startAndJoin();
    coordinator->stop();
    EXPECT_FALSE(coordinator->session().has_value());
    EXPECT_FALSE(coordinator->historyCursor().has_value());
    // The withdrawal travels on the link that is being closed, so once the relay has no connection
    // left, the frame must already have arrived. Closing first would lose it.
    ASSERT_TRUE(waitUntil([this] { return relay.openConnectionCount() == 0; }));
    const QList<QJsonObject> withdrawals = relay.receivedFrames(QStringLiteral("lan-unadvertise"));
    ASSERT_EQ(withdrawals.size(), 1);
    EXPECT_EQ(withdrawals.first().value("deviceId").toString(), thisDevice);
    // 1001 is the WebSocket close code for an endpoint that is going away.
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});
    // Nothing the closing link reports afterwards brings a reconnect.
    spinEventLoop(std::chrono::milliseconds(150));
    EXPECT_FALSE(coordinator->pendingReconnectDelay().has_value());
    EXPECT_EQ(relay.openConnectionCount(), 0);
}

// Unlike stop(), shutdown() sends the withdrawal but keeps the link, the room membership and the
// connected status, and reports no status change.
TEST_F(LifecycleTest, ShutdownWithdrawsTheAdvertisementAndLeavesTheLinkOpen) {
    startAndJoin();
    events.clear();
    coordinator->shutdown();
    ASSERT_TRUE(
        waitUntil([this] { return relay.receivedFrames(QStringLiteral("lan-unadvertise")).size() == 1; }));
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(coordinator->isSignalingConnected());
    EXPECT_EQ(relay.joinedPeerCount(roomA()), 1);
    EXPECT_EQ(coordinator->status(), Status::connected());
    EXPECT_TRUE(eventsMatching(QStringLiteral("status")).isEmpty());
}

TEST_F(LifecycleTest, PeerModesReportEveryFrameAndTheLossClearsTheCount) {
    relay.behaviour().announcePeers = false;
    startAndJoin();
    events.clear();
    // The repeated 2 is deliberate: peer counts are reported for each frame even when unchanged,
    // whereas a status is reported on a change.
    for (int peers : {2, 2, 0}) {
        relay.broadcastFrame(
            QJsonObject{{"type", "peer-modes"}, {"cloudPeers", peers}, {"lanPeers", 0}, {"hosts", 1}});
        // Waits after each frame, so its report is recorded before the next frame goes out.
        sendMarkerAndWait();
    }
    relay.broadcastFrame(
        QJsonObject{{"type", "peer-modes"}, {"cloudPeers", 4}, {"lanPeers", 0}, {"hosts", 1}});
    ASSERT_TRUE(waitUntil([this] { return coordinator->remoteCloudPeerCount() == 4; }));
    relay.abortConnections();
    ASSERT_TRUE(waitUntil([this] { return !coordinator->isSignalingConnected(); }));
    EXPECT_EQ(coordinator->remoteCloudPeerCount(), 0);
    // On the loss the count is cleared first, giving the last info(peers=0), and the status
    // changes after it.
    EXPECT_EQ(events, (QStringList{"info(peers=2)", "info(peers=2)", "info(peers=0)", "info(peers=4)",
                                   "info(peers=0)", "status(connecting)"}));
    // The lost link is held through the wait, so the status reads connecting.
    EXPECT_EQ(coordinator->status(), Status::connecting());
    EXPECT_TRUE(coordinator->pendingReconnectDelay().has_value());
}

// --- the reconnect schedule -------------------------------------------------------------------

// A relay endpoint where nothing listens: every attempt fails at once.
class UnreachableRelayTest : public CoordinatorTest {
protected:
    // Listening on port 0 lets the system choose a free port. The probe server closes when the
    // constructor returns, so the number stays known while nothing accepts connections on it.
    UnreachableRelayTest() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
    }

    // Keeps the fixture's settings except for the relay address, a short wait unit of 8 ms that
    // lets eight attempts finish quickly, and the random source.
    ClipboardSyncCoordinatorSettings settings() override {
        ClipboardSyncCoordinatorSettings unreachable = CoordinatorTest::settings();
        unreachable.relayURL = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port));
        unreachable.reconnectUnit = std::chrono::milliseconds(8);
        // Reads the member at the time of the call, so a test can change the draw without building
        // new settings.
        unreachable.random = [this] { return draw; };
        return unreachable;
    }

    // Raw random number behind the jitter: 0 adds nothing, the largest value adds a quarter of the
    // wait.
    quint32 draw = 0;

private:
    quint16 m_port = 0;
};

// Attempt n waits 8 ms times 2^(n-1), capped at 32 units. Attempt 6 reaches 8 × 32 = 256 ms, and
// attempts 7 and 8 stay there. The largest draw adds a quarter: 8 + 2 = 10 at the start, 256 + 64
// = 320 at the cap.
TEST_F(UnreachableRelayTest, WaitsDoubleUpToThirtyTwoUnitsPlusAtMostAQuarter) {
    struct Case {
        const char* name;
        quint32 draw;
        QList<qint64> delays;
    };
    const Case cases[] = {
        {"no jitter", 0, {8, 16, 32, 64, 128, 256, 256, 256}},
        {"the largest draw", std::numeric_limits<quint32>::max(), {10, 20, 40, 80, 160, 320, 320, 320}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        draw = testCase.draw;
        makeCoordinator();
        coordinator->start(codeA, std::nullopt);
        QList<qint64> delays;
        for (qint64 attempt = 1; attempt <= testCase.delays.size(); ++attempt) {
            // The count and the pending delay are tested together, so the delay read next belongs
            // to this attempt.
            ASSERT_TRUE(waitUntil([&] {
                return coordinator->reconnectAttempt() == attempt && coordinator->pendingReconnectDelay();
            }));
            delays.append(coordinator->pendingReconnectDelay()->count());
        }
        EXPECT_EQ(delays, testCase.delays);
        coordinator->stop();
    }
}

TEST_F(UnreachableRelayTest, ASecondFailureDuringTheWaitSchedulesNothing) {
    makeCoordinator();
    coordinator->start(codeA, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    const qint64 attempt = coordinator->reconnectAttempt();
    const auto delay = coordinator->pendingReconnectDelay();
    // Capturing starts after the first failure has been handled, so the log holds just the line of
    // the second one.
    LogCapture log;
    // The current generation is passed, so this failure is not dropped as outdated. It is logged,
    // but the wait already running keeps its delay and the count does not rise.
    coordinator->handleSyncFailure(std::make_exception_ptr(RoomConnectionError::timedOut()),
                                   coordinator->connectionGeneration());
    EXPECT_EQ(log.lines(), QStringList{"Cloud sync paused after a recoverable failure: "
                                       "The request timed out. Please try again."});
    EXPECT_EQ(coordinator->reconnectAttempt(), attempt);
    EXPECT_EQ(coordinator->pendingReconnectDelay(), delay);
}

TEST_F(LifecycleTest, OnlyAJoinResetsTheAttemptCount) {
    // The relay takes each link but never joins it; dropping the link ends each attempt.
    relay.behaviour().joinReply = TestRelay::JoinReply::silence;
    makeCoordinator();
    // Counts links accepted since the test began, not those open now, so it keeps growing across
    // losses.
    const auto accepted = [this] { return relay.requestPaths().size(); };
    coordinator->start(codeA, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return accepted() == 1; }));
    for (qint64 attempt = 1; attempt <= 3; ++attempt) {
        relay.abortConnections();
        ASSERT_TRUE(waitUntil([&] { return coordinator->reconnectAttempt() == attempt; }));
        ASSERT_TRUE(waitUntil([&] { return accepted() == attempt + 1; }));
    }
    // stop and start keep the count.
    coordinator->stop();
    coordinator->start(codeA, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return accepted() == 5; }));
    // Three losses gave links two to four, and the start after the stop opened the fifth. An
    // opened link does not reset the count; it takes a join.
    EXPECT_EQ(coordinator->reconnectAttempt(), 3);
    relay.abortConnections();
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    // This is the fourth loss in a row, so the wait is the fourth step of 1, 2, 4, 8 units, here 8
    // × 40 = 320 ms.
    EXPECT_EQ(coordinator->pendingReconnectDelay(), std::chrono::milliseconds(8 * 40));

    // The next attempt joins: the count starts again, and the next loss waits one unit.
    relay.behaviour().joinReply = TestRelay::JoinReply::history;
    ASSERT_TRUE(waitUntil([&] { return coordinator->isSignalingConnected(); }));
    EXPECT_EQ(coordinator->reconnectAttempt(), 0);
    relay.abortConnections();
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    EXPECT_EQ(coordinator->pendingReconnectDelay(), std::chrono::milliseconds(40));
}

TEST_F(LifecycleTest, AResumeEndsOnlyAWaitThatIsDue) {
    makeCoordinator();
    startAndJoin();
    relay.abortConnections();
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    // Not yet due: the wait goes on.
    coordinator->handleSystemResume();
    EXPECT_TRUE(coordinator->pendingReconnectDelay().has_value());
    ASSERT_TRUE(waitUntil([&] { return coordinator->isSignalingConnected(); }));
    coordinator->handleSystemResume();
    // The first link is generation 1 and the reconnect is 2. Another link opened by either resume
    // would have made it 3.
    EXPECT_EQ(coordinator->connectionGeneration(), 2);
}

// --- faults -----------------------------------------------------------------------------------

TEST_F(LifecycleTest, AnErrorFrameEndsTheLinkAndTheReconnectAsksFromTheCursor) {
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("one")));
    relay.addMessage(roomA(), textMessage(newID(), QStringLiteral("two")));
    startAndJoin(codeA, std::nullopt);
    ASSERT_EQ(coordinator->historyCursor(), 2);
    LogCapture log;
    relay.broadcastFrame(QJsonObject{{"type", "error"}, {"message", "Room is over its quota"}});
    ASSERT_TRUE(waitUntil([&] { return coordinator->pendingReconnectDelay().has_value(); }));
    const std::chrono::milliseconds delay = *coordinator->pendingReconnectDelay();
    // First attempt after a join: one unit of 40 ms, plus at most a quarter, so 40 to 50 ms.
    EXPECT_GE(delay, std::chrono::milliseconds(40));
    EXPECT_LE(delay, std::chrono::milliseconds(50));
    EXPECT_EQ(log.lines(),
              QStringList{"Cloud sync paused after a recoverable failure: Room is over its quota"});
    ASSERT_TRUE(waitUntil([&] { return coordinator->isSignalingConnected(); }));
    // The relay sent just an error frame; it is the coordinator that closes the link.
    EXPECT_EQ(relay.clientCloseCodes(), QList<int>{1001});
    const QList<QJsonObject> joins = relay.receivedFrames(QStringLiteral("join"));
    ASSERT_EQ(joins.size(), 2);
    // Starting without a cursor leaves the field out of the join instead of sending a null or
    // zero. After two messages the cursor stands at 2, and the second join sends it.
    EXPECT_FALSE(joins.first().contains("cursor"));
    EXPECT_EQ(joins.last().value("cursor").toInteger(), 2);
    // Still two clips after the second join: the history before the cursor is not delivered twice.
    EXPECT_EQ(clips.size(), 2);
}

TEST_F(LifecycleTest, AFailureOfAnOlderGenerationLeavesTheJoinedLinkAlone) {
    startAndJoin();
    coordinator->start(codeA, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return coordinator->isSignalingConnected(); }));
    const qint64 generation = coordinator->connectionGeneration();
    LogCapture log;
    // Covers both kinds of failure, one that would cause a reconnect and one that would be shown
    // to the user. With an outdated generation neither has an effect, and not even a log line is
    // written.
    for (const auto& error : {std::make_exception_ptr(RoomConnectionError::disconnected()),
                              std::make_exception_ptr(RoomConnectionError::fileTooLarge(10))}) {
        coordinator->handleSyncFailure(error, generation - 1);
    }
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(coordinator->isSignalingConnected());
    EXPECT_EQ(coordinator->connectionGeneration(), generation);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(eventsMatching(QStringLiteral("actionable")).isEmpty());

    // The current generation's: an actionable failure reaches the user and keeps the link.
    coordinator->handleSyncFailure(std::make_exception_ptr(RoomConnectionError::fileTooLarge(614'400)),
                                   generation);
    // The limit is shown in units of 1000 bytes: 614,400 bytes reads as 614 KB, where units of
    // 1024 would give 600.
    EXPECT_EQ(eventsMatching(QStringLiteral("actionable")),
              QStringList{"actionable(This file is larger than the room limit of 614 KB.)"});
    EXPECT_TRUE(coordinator->isSignalingConnected());
}

TEST_F(LifecycleTest, ALaterStartOvertakesADerivationStillRunning) {
    makeCoordinator();
    coordinator->start(codeA, std::nullopt);
    coordinator->start(codeB, std::nullopt);
    ASSERT_TRUE(waitUntil([this] { return coordinator->isSignalingConnected(); }));
    // Lets the first code's derivation finish, then runs the loop so that a late result would be
    // delivered. It must open no link: the relay sees the second code's room alone, and the
    // generation is 1 despite two starts.
    QThreadPool::globalInstance()->waitForDone();
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(relay.requestPaths(), QStringList{QStringLiteral("/vault/ws/") + sessionFor(codeB).roomID});
    EXPECT_EQ(coordinator->session()->roomID, sessionFor(codeB).roomID);
    EXPECT_EQ(coordinator->connectionGeneration(), 1);
}

TEST_F(LifecycleTest, AStopOvertakesADerivationStillRunning) {
    makeCoordinator();
    coordinator->start(codeA, std::nullopt);
    coordinator->stop();
    QThreadPool::globalInstance()->waitForDone();
    spinEventLoop(std::chrono::milliseconds(100));
    // Connecting is reported while the key work is still running, so the status list has an entry
    // although the relay was never contacted.
    EXPECT_EQ(relay.requestPaths(), QStringList());
    EXPECT_FALSE(coordinator->session().has_value());
    EXPECT_EQ(coordinator->status(), Status::notConfigured());
    EXPECT_EQ(eventsMatching(QStringLiteral("status")),
              (QStringList{"status(connecting)", "status(notConfigured)"}));
}

TEST_F(LifecycleTest, ACoordinatorDestroyedDuringItsDerivationIsLeftAlone) {
    makeCoordinator();
    coordinator->start(codeA, std::nullopt);
    // Destroys the coordinator while its work may still be running on the thread pool. The wait
    // and the spin then give the result time to arrive, and it must neither touch the destroyed
    // object nor open a connection.
    coordinator.reset();
    QThreadPool::globalInstance()->waitForDone();
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(relay.requestPaths(), QStringList());
}

} // namespace
