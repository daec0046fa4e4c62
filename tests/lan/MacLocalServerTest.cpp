/*
 * Tests the LAN server at the level of sockets, bytes and frames: HTTP answers, limits and
 * timeouts, connection handling, restarts of the listener and the WebSocket wire format. Each test
 * calls makeServer(), or builds a server by hand, and then talks to it through raw loopback
 * clients or a Python process. Since server and clients live in one process, helpers can count
 * open sockets or find the listening descriptor through /proc, which ties those tests to Linux. A
 * log recorder captures the server's messages where a failure has to be reported.
 */
#include "lan/MacLocalServer.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using TestSupport::exchange;
using TestSupport::httpResponse;
using TestSupport::LanServerHarness;
using TestSupport::LoopbackClient;
using TestSupport::readFrame;
using TestSupport::sendTextFrame;
using TestSupport::waitUntil;

namespace {

// How long nothing may arrive before a test takes it as silence. Each such check costs this full
// time when it succeeds.
constexpr auto quiet = std::chrono::milliseconds(300);

// Complete expected responses, compared byte for byte. The 400 has an empty body, while the other
// two carry a short text.
const QByteArray notFound = httpResponse("404 Not Found", "text/plain", "not found");
const QByteArray unauthorized = httpResponse("401 Unauthorized", "text/plain", "unauthorized");
const QByteArray badRequest = httpResponse("400 Bad Request", "text/plain", "");

// The sockets this process holds open, the server's included.
int openSockets() {
    // Each entry in /proc/self/fd is a link, and a socket's link reads "socket:[number]", which
    // names no existing path. Qt lists such dangling links only under QDir::System. The count
    // takes in the test's own client sockets too.
    int count = 0;
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        // readlink() adds no terminator, so the buffer starts zeroed and its last byte is kept out
        // of reach. Cutting off a long target does no harm, as only the prefix matters. A
        // descriptor closed since the listing makes the call fail and isn't counted.
        char target[64] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + descriptor);
        if (::readlink(link.constData(), target, sizeof(target) - 1) > 0 &&
            QByteArrayView(target).startsWith("socket:"))
            ++count;
    }
    return count;
}

// Log lines of the LAN server's category, from any thread.
class LanLog final {
public:
    // Qt takes a plain function pointer as its message handler, so the lambda can't capture and
    // reaches the list and its lock through static functions. Messages of other categories are
    // swallowed while this object lives.
    LanLog() {
        lines().clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QByteArrayView(context.category) == "com.brisden.pellaro.mac.LANServer") {
                    QMutexLocker locker(&mutex());
                    lines().append(text);
                }
            });
    }
    // Puts back the handler that was active before, so nested instances have to end in the reverse
    // order of their creation.
    ~LanLog() { qInstallMessageHandler(m_previous); }
    // Returns a copy made under the lock and leaves the recorded lines in place, so it can be
    // polled repeatedly.
    QStringList taken() {
        QMutexLocker locker(&mutex());
        return lines();
    }

private:
    static QStringList& lines() {
        static QStringList recorded;
        return recorded;
    }
    static QMutex& mutex() {
        static QMutex lock;
        return lock;
    }
    // The handler found at construction, which the destructor reinstates.
    QtMessageHandler m_previous;
};

// The server isn't started in SetUp because some tests need other timings, or no session at all.
class MacLocalServerTest : public ::testing::Test {
protected:
    // Returns once the server has reported a port. Passing false for installSession leaves the
    // server without a room, the state in which requests get 503.
    void makeServer(LanServerTimings timings = {}, bool installSession = true) {
        harness = std::make_unique<LanServerHarness>(timings, installSession);
        ASSERT_TRUE(harness->waitForPort());
    }
    quint16 port() const { return harness->port(); }
    QByteArray token() const { return harness->token.toLatin1(); }

    std::unique_ptr<LanServerHarness> harness;
};

// The table also fixes the order of the checks: a malformed head gets 400 even without a token, a
// missing or wrong token gets 401, and only an authorised request gets as far as the 404 for its
// path or method.
TEST_F(MacLocalServerTest, AnswersRawRequestsWithExactBytes) {
    makeServer();
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray response;
    };
    // Ends with one line break only, so each request that uses it has to add the blank line that
    // closes the head.
    const QByteArray auth = "X-Pellaro-Auth: " + token() + "\r\n";
    const QList<Case> cases = {
        {"single word", "GET\r\n\r\n", badRequest},
        {"not UTF-8", "GET /health\xff HTTP/1.1\r\n\r\n", badRequest},
        {"empty head", "\r\n\r\n", badRequest},
        {"no token", "GET /health HTTP/1.1\r\n\r\n", unauthorized},
        {"wrong token", "GET /health HTTP/1.1\r\nx-pellaro-auth: " + token().left(63) + "0\r\n\r\n",
         unauthorized},
        {"empty header beats the query",
         "GET /health?auth=" + token() + " HTTP/1.1\r\nX-Pellaro-Auth:\r\n\r\n", unauthorized},
        {"HEAD of health", "HEAD /health HTTP/1.1\r\n" + auth + "\r\n", notFound},
        {"POST of health", "POST /health HTTP/1.1\r\n" + auth + "\r\n", notFound},
        {"unknown path", "GET /nothing HTTP/1.1\r\n" + auth + "\r\n", notFound},
        {"ws without key", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n" + auth + "\r\n", notFound},
        {"ws upgrade with a further token",
         "GET /ws HTTP/1.1\r\nUpgrade: websocket, h2c\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
             auth + "\r\n",
         notFound},
        {"ws without upgrade",
         "GET /ws HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + auth + "\r\n", notFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole response is compared, so one added, missing or reordered header fails the
        // case.
        EXPECT_EQ(exchange(port(), c.request), c.response);
    }
}

// The token may come in the query or in the header. The method and the header name match in any
// letter case, spaces before the value are skipped, the HTTP version may be missing, and a
// repeated Host line does no harm.
TEST_F(MacLocalServerTest, HealthNeedsTheTokenInAnyOfItsForms) {
    makeServer();
    // A template with an empty body, whose length line is replaced below once the real body is
    // known.
    const QByteArray head = httpResponse("200 OK", "application/json", "");
    const QList<QByteArray> requests = {
        "GET /health?auth=" + token() + " HTTP/1.1\r\n\r\n",
        "get /health?auth=" + token() + "\r\n\r\n",
        "GET /health HTTP/1.1\r\nx-PELLARO-auth:  " + token() + "\r\nHost: a\r\nHost: b\r\n\r\n",
    };
    for (const QByteArray& request : requests) {
        SCOPED_TRACE(request.constData());
        const QByteArray response = exchange(port(), request);
        // The 4 is the length of the separator, so the blank line stays with the head and the body
        // starts right after it.
        const qsizetype split = response.indexOf("\r\n\r\n") + 4;
        const QByteArray body = response.mid(split);
        EXPECT_EQ(response.left(split),
                  QByteArray(head).replace("Content-Length: 0",
                                           "Content-Length: " + QByteArray::number(body.size())));
        // The body is compared as parsed JSON, so the order of its keys doesn't matter, while the
        // head above is still compared byte for byte.
        EXPECT_EQ(QJsonDocument::fromJson(body).object(),
                  (QJsonObject{{"ok", true},
                               {"deviceId", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                               {"deviceName", "Test Mac"},
                               {"protocolVersion", 1}}));
    }
}

// Without a room, the 503 comes before every other check: a right token, a wrong one, an unknown
// path and an odd method all get the same answer.
TEST_F(MacLocalServerTest, WithoutARoomEveryRequestIsUnavailable) {
    makeServer({}, false);
    const QByteArray unavailable =
        httpResponse("503 Service Unavailable", "text/plain", "sync not configured");
    for (const QByteArray& request : QList<QByteArray>{
             "GET /health HTTP/1.1\r\n\r\n", "GET /health?auth=" + token() + " HTTP/1.1\r\n\r\n",
             "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: x\r\n\r\n", "DELETE /ws HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(request.constData());
        EXPECT_EQ(exchange(port(), request), unavailable);
    }
}

// An unfinished head of 32,768 bytes is still waited on, and one byte more brings the 431. The
// padded head further down is longer than that, over 40,000 bytes, but it is complete and is
// answered normally.
TEST_F(MacLocalServerTest, HeadsAreBoundedButAWholeLargeHeadIsRead) {
    makeServer();
    const QByteArray tooLarge = httpResponse("431 Request Header Fields Too Large", "text/plain", "");

    LoopbackClient waiting(port());
    waiting.send(QByteArray(32'768, 'a'));
    EXPECT_FALSE(waiting.hasDataWithin(quiet));
    waiting.send("a");
    EXPECT_EQ(waiting.readToEnd(), tooLarge);
    // Closing a socket with unread input makes TCP send a reset, which can destroy a response the
    // client hasn't read yet. Hence the check that the connection ended without one.
    EXPECT_FALSE(waiting.sawReset());

    const QByteArray large = "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() +
                             "\r\nX-Padding: " + QByteArray(40'000, 'p') + "\r\n\r\n";
    EXPECT_EQ(exchange(port(), large), notFound);
}

// Covers a head that arrives byte by byte, a client that closes its sending side early, and one
// that vanishes halfway through.
TEST_F(MacLocalServerTest, ReadsARequestInPiecesAndAnswersAHalfClosedClient) {
    makeServer();
    const QByteArray request = "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n";

    LoopbackClient pieces(port());
    // With a pause after each byte, even the closing blank line can be split over several reads,
    // so the server has to look for it in everything gathered so far.
    for (char byte : request) {
        pieces.send(QByteArrayView(&byte, 1));
        QThread::usleep(200);
    }
    EXPECT_EQ(pieces.readToEnd(), notFound);

    LoopbackClient halfClosed(port());
    halfClosed.send(request);
    // The server now reads an end of input, but the client can still receive. The response has to
    // be sent all the same.
    halfClosed.shutdownWrite();
    EXPECT_EQ(halfClosed.readToEnd(), notFound);
    EXPECT_TRUE(halfClosed.sawEnd());

    // A peer gone in the middle of a head leaves nothing behind: the server still serves.
    {
        LoopbackClient gone(port());
        gone.send("GET /heal");
    }
    EXPECT_EQ(exchange(port(), request), notFound);
}

// The token is wrong, so the answer is settled before the 50 MiB body has arrived. The server
// still has to read the body, or the client's sending could fail before it sees the status.
TEST_F(MacLocalServerTest, ARejectedBodyIsDrainedSoTheClientReadsTheStatusWithoutAReset) {
    makeServer();
    // Python's http.client sends the whole body before it reads the response, which makes it a
    // fitting client here: a connection closed early would surface as an exception and a non-zero
    // exit code.
    const TestSupport::ProcessResult result = TestSupport::runPython(QStringLiteral(R"(
import http.client, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
connection.request("PUT", "/api/files/abcdefgh", body=b"x" * (50 * 1024 * 1024),
                   headers={"X-Pellaro-Auth": "wrong"})
response = connection.getresponse()
print(response.status, response.read().decode())
)"),
                                                                     {QString::number(port())});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    // print() puts a space between its two arguments, the status and the body.
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("401 unauthorized"));
}

// The request line arrives but the closing blank line never does. The timeout is cut to 200 ms to
// keep the test short, and the other timings keep their defaults.
TEST_F(MacLocalServerTest, ASlowHeadGetsRequestTimeout) {
    LanServerTimings timings;
    timings.headTimeout = std::chrono::milliseconds(200);
    makeServer(timings);
    LoopbackClient slow(port());
    slow.send("GET /health HTTP/1.1\r\n");
    EXPECT_EQ(slow.readToEnd(), httpResponse("408 Request Timeout", "text/plain", ""));
    EXPECT_FALSE(slow.sawReset());
}

// A client beyond the cap is neither refused nor answered: it waits until an earlier connection
// ends and is then served.
TEST_F(MacLocalServerTest, AtTheConnectionCapTheNextClientWaitsForAPlace) {
    makeServer();
    std::vector<std::unique_ptr<LoopbackClient>> held;
    // A successful connect only shows that the kernel queued the connection, not that the server
    // has accepted it, hence the extra step after this loop.
    for (std::size_t i = 0; i < MacLocalServer::maximumConnections; ++i) {
        held.push_back(std::make_unique<LoopbackClient>(port()));
        ASSERT_TRUE(held.back()->isConnected());
    }
    // Every held connection is in, so the next one is the first beyond the cap.
    ASSERT_TRUE(held.back()->send("GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n"));
    // Connections are accepted in the order they came, so an answer to the last one means that all
    // before it are in. The answer also ends that connection, so a new one takes its place, and
    // the pause gives the server time to accept it.
    EXPECT_EQ(held.back()->readToEnd(), notFound);
    held.back() = std::make_unique<LoopbackClient>(port());
    QThread::msleep(100);

    LoopbackClient beyond(port());
    // The connect succeeds although the server is full, because the kernel completes it in the
    // listen queue. Only the missing answer shows that the client is waiting.
    ASSERT_TRUE(beyond.isConnected());
    beyond.send("GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n");
    EXPECT_FALSE(beyond.hasDataWithin(quiet));
    // Frees one place. The request sent earlier is still buffered and is answered without being
    // sent again.
    held.front().reset();
    EXPECT_EQ(beyond.readToEnd(), notFound);
}

// Calling update() with the session already in use must leave the clients alone, while a session
// of another room closes them all and makes the old token useless.
TEST_F(MacLocalServerTest, AnotherRoomClosesWebSocketsAndTheSameRoomKeepsThem) {
    makeServer();
    LoopbackClient first(port());
    LoopbackClient second(port());
    ASSERT_TRUE(harness->upgrade(first));
    ASSERT_TRUE(harness->upgrade(second));
    ASSERT_TRUE(harness->waitForClientCount(2));
    // The upgrade by itself announces nothing.
    EXPECT_FALSE(first.hasDataWithin(quiet));

    harness->server().update(harness->session);
    EXPECT_FALSE(first.hasDataWithin(quiet));
    // One millisecond is enough, as the check on the first client has already waited out the quiet
    // time for both.
    EXPECT_FALSE(second.hasDataWithin(std::chrono::milliseconds(1)));

    harness->server().update(LanServerHarness::sessionOfRoom('b'));
    for (LoopbackClient* client : {&first, &second}) {
        // The second still hears of the first leaving before its own close.
        std::optional<WebSocketFrame> frame = readFrame(*client);
        // Skips the text frames that may precede the close, so that the test doesn't depend on how
        // many arrive.
        while (frame && frame->opcode == WebSocketFrame::text)
            frame = readFrame(*client);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, WebSocketFrame::close);
        // The payload is the close code alone: 03e9 is 1001, "going away".
        EXPECT_EQ(frame->payload, QByteArray::fromHex("03e9"));
        client->readToEnd();
        EXPECT_TRUE(client->sawEnd());
    }
    EXPECT_TRUE(harness->waitForClientCount(0));
    // The old token no longer opens anything.
    EXPECT_EQ(exchange(port(), "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n"),
              unauthorized);
}

// The client disappears while the server still has unsent frames and a close frame waiting for it.
// The server's descriptor must be released even though that close can never be delivered.
TEST_F(MacLocalServerTest, AClientThatResetsWhileItsCloseIsQueuedLeavesNoSocket) {
    makeServer();
    // Taken with the listener open and no client connected, so it is the count to return to at the
    // end.
    const int baseline = openSockets();
    LoopbackClient client(port());
    ASSERT_TRUE(harness->upgrade(client));
    ASSERT_TRUE(harness->waitForClientCount(1));
    // The client reads nothing, so frames pile up behind full socket buffers.
    const WireMessage large{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), 1, QStringLiteral("text"),
                            EncryptedPayload{QStringLiteral("aXY="), QString(1 << 20, u'A')}};
    // 48 messages of a little over 1 MiB each, more than the socket buffers take in, so part of
    // them stays queued in the server.
    for (int i = 0; i < 48; ++i)
        harness->server().broadcast(large);
    QThread::msleep(300);
    // The close frame now waits behind them when the client vanishes.
    harness->server().update(LanServerHarness::sessionOfRoom('b'));
    // The server stops counting the client as soon as the room changes, while its socket is still
    // open. That is why the check below counts descriptors and not clients.
    ASSERT_TRUE(harness->waitForClientCount(0));
    client.reset();
    // Both ends of the connection belong to this process, so the count returns to the baseline
    // only when the server has closed its end as well.
    EXPECT_TRUE(waitUntil([baseline] { return openSockets() == baseline; }, std::chrono::seconds(5)))
        << openSockets() - baseline << " socket(s) left open";
}

// Stopping closes the clients with 1001, reports an empty port and refuses new connections.
// Starting again needs no new update(), as the room and its token are kept.
TEST_F(MacLocalServerTest, StopAndStartListenAgainForTheSameRoom) {
    makeServer();
    LoopbackClient webSocket(port());
    ASSERT_TRUE(harness->upgrade(webSocket));
    ASSERT_TRUE(harness->waitForClientCount(1));

    harness->server().stop();
    const std::optional<WebSocketFrame> frame = readFrame(webSocket);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, QByteArray::fromHex("03e9"));
    // An empty optional in the port reports means that the server no longer listens.
    ASSERT_TRUE(waitUntil([this] { return !harness->portReports().last(); }));
    EXPECT_TRUE(harness->waitForClientCount(0));
    EXPECT_FALSE(LoopbackClient(port()).isConnected());

    // Port 0 lets the system choose, so the new port may differ from the old one and is waited for
    // before use.
    harness->server().start(0);
    ASSERT_TRUE(harness->waitForPort());
    EXPECT_EQ(exchange(port(), "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n"), notFound);
    // 401 and not 503: the server still has its room after the restart.
    EXPECT_EQ(exchange(port(), "GET /nothing HTTP/1.1\r\n\r\n"), unauthorized);
}

// The listening descriptor of this process on the port.
int listeningDescriptor(quint16 port) {
    // Walks through this process's own descriptors and returns the one that listens on the port,
    // or -1. The descriptor stays owned by the server, so a caller must not close it.
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int descriptor = entry.toInt();
        int accepting = 0;
        socklen_t length = sizeof(accepting);
        // getsockopt() fails on descriptors that aren't sockets, and SO_ACCEPTCONN is zero for
        // sockets that don't listen, so both kinds are passed over.
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || !accepting)
            continue;
        // The port sits at the same offset in the IPv4 and IPv6 address structures, so reading it
        // as IPv6 works for either. It is stored in network byte order, hence ntohs().
        sockaddr_in6 address{};
        socklen_t addressLength = sizeof(address);
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            ntohs(address.sin6_port) == port)
            return descriptor;
    }
    return -1;
}

// Breaks the listener from outside and expects three things: a report of no port, a log line about
// the failure, and a working listener some time later.
TEST_F(MacLocalServerTest, AFailedListenerIsRestartedOnANewPort) {
    LanLog log;
    makeServer();
    // The socket is shut down and not closed, so the descriptor number stays valid and the server
    // can still close it itself.
    const int descriptor = listeningDescriptor(port());
    ASSERT_GE(descriptor, 0);
    QElapsedTimer elapsed;
    elapsed.start();
    ::shutdown(descriptor, SHUT_RDWR);

    // The loss has to be seen first. Otherwise the old port, still the last report, would pass for
    // the restarted one.
    ASSERT_TRUE(waitUntil([this] { return !harness->portReports().last(); }));
    ASSERT_TRUE(
        waitUntil([this] { return harness->portReports().last().has_value(); }, std::chrono::seconds(5)));
    // The clock started just before the shutdown, so this shows that the server pauses before it
    // listens again and doesn't retry at once. The wait above sets the upper bound of five
    // seconds.
    EXPECT_GE(elapsed.elapsed(), 1800);
    EXPECT_EQ(exchange(port(), "GET /nothing HTTP/1.1\r\nX-Pellaro-Auth: " + token() + "\r\n\r\n"), notFound);
    const QStringList lines = log.taken();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(u"LAN server failed: ");
    })) << lines.join(u'\n').toStdString();
}

// A start that fails is logged once and leaves the port callback silent. The same object can then
// be started on another port.
TEST_F(MacLocalServerTest, ATakenPortIsReportedOnceAndALaterStartListens) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any));
    LanLog log;
    {
        // Built without the harness because the port has to be chosen by the test. The inner block
        // ends the server's life before the log recorder and the socket holding the port go away.
        MacLocalServer server(QStringLiteral("device"), QStringLiteral("name"),
                              TestSupport::makeTemporaryFolder());
        QList<std::optional<quint16>> reports;
        server.onListeningChange = [&reports](std::optional<quint16> port) { reports.append(port); };
        server.start(holder.serverPort());
        ASSERT_TRUE(waitUntil([&log] { return !log.taken().isEmpty(); }));
        // Leaves time for a second attempt to show itself, so that the single log line below also
        // means there was no quick retry.
        TestSupport::spinEventLoop(quiet);
        EXPECT_TRUE(reports.isEmpty());
        ASSERT_EQ(log.taken().size(), 1);
        EXPECT_TRUE(log.taken().first().startsWith(u"Could not start LAN server: "));

        server.start(0);
        ASSERT_TRUE(waitUntil([&reports] { return !reports.isEmpty(); }));
        ASSERT_TRUE(reports.first());
        EXPECT_NE(*reports.first(), holder.serverPort());
    }
}

// Runs a helper program in a new network namespace, where even the loopback interface is down, and
// expects it to listen there as well.
TEST_F(MacLocalServerTest, ListensWithoutAnyInterfaceUp) {
    const QString program = QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-lan-listen");
    // Creating a namespace without privileges is forbidden on some systems. A trial run with a
    // harmless command tells that case apart from a failure of the server, and the test is then
    // skipped.
    const TestSupport::ProcessResult probe =
        TestSupport::runProcess(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no network namespace can be made here (unshare -rn failed: "
                     << probe.standardError.trimmed().constData() << ")";
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral("unshare"), {QStringLiteral("-rn"), program, TestSupport::makeTemporaryFolder()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QList<QByteArray> words = result.standardOutput.trimmed().split(' ');
    ASSERT_EQ(words.size(), 4) << result.standardOutput.constData();
    EXPECT_GT(words[1].toInt(), 0);
    EXPECT_EQ(words[3], "0");
}

// Checks frames byte by byte on one connection, from the upgrade to the close, and then the size
// limit on a second one.
TEST_F(MacLocalServerTest, WebSocketFramesOnTheWire) {
    makeServer();
    const QByteArray ping = "{\"type\":\"ping\"}";
    const QByteArray pong = "{\"type\":\"pong\"}";

    // A frame in the same packet as the upgrade request is read at once, unmasked too.
    LoopbackClient client(port());
    // Sent in one call, so the server may find the frame in the bytes it read for the HTTP head
    // and has to pass them on to the frame reader.
    client.send(harness->upgradeRequest() + WebSocketFrame::encode(WebSocketFrame::text, ping));
    ASSERT_FALSE(client.readUntil("\r\n\r\n").isEmpty());
    std::optional<WebSocketFrame> frame = readFrame(client);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (WebSocketFrame{true, WebSocketFrame::text, pong}));

    // A whole 4 MiB frame is read, binary and dropped; a protocol ping is answered in kind.
    client.send(WebSocketFrame::encodeMasked(WebSocketFrame::binary, true, QByteArray(4'194'304, 'b'), 7));
    // The first frame to come back is this ping's pong with the same payload, which shows that the
    // large binary frame before it got no answer and did not end the connection.
    client.send(WebSocketFrame::encodeMasked(WebSocketFrame::ping, true, "beat", 9));
    frame = readFrame(client);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (WebSocketFrame{true, WebSocketFrame::pong, "beat"}));

    // A client close is answered with 1000, whatever its own code.
    client.send(WebSocketFrame::encodeMasked(WebSocketFrame::close, true, QByteArray::fromHex("03e9"), 3));
    // The client closed with 03e9, 1001, and the reply carries 03e8, 1000, so the code isn't
    // echoed.
    EXPECT_EQ(client.readToEnd(), QByteArray::fromHex("880203e8"));
    EXPECT_TRUE(client.sawEnd());
    EXPECT_TRUE(harness->waitForClientCount(0));

    // One byte over the limit closes with 1009 before any payload arrives.
    LoopbackClient big(port());
    ASSERT_TRUE(harness->upgrade(big));
    // 82 is a final binary frame. In ff the top bit says masked and the remaining 127 says that an
    // eight-byte length follows, here 0x400001 or 4,194,305, one more than the 4 MiB accepted
    // above. The word "mask" only fills the four bytes of the masking key.
    QByteArray header = QByteArray::fromHex("82ff0000000000400001");
    big.send(header + QByteArray("mask"));
    // Code 03f1 is 1009, "message too big". The server decides on the announced length, as no
    // payload was ever sent.
    EXPECT_EQ(big.readToEnd(), QByteArray::fromHex("880203f1"));
}

// Checks the server against independent HTTP and WebSocket implementations, which would notice
// handshake or framing mistakes that the test helpers might share with the server.
TEST_F(MacLocalServerTest, PythonClientsTalkToTheServer) {
    makeServer();
    const TestSupport::ProcessResult result =
        TestSupport::runPython(QStringLiteral(R"(
import asyncio, http.client, json, sys, websockets
port, token = int(sys.argv[1]), sys.argv[2]

connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
connection.request("GET", "/health?auth=" + token)
response = connection.getresponse()
print(response.status, json.loads(response.read())["protocolVersion"])

async def main():
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port,
                                  extra_headers={"X-Pellaro-Auth": token}) as socket:
        await asyncio.wait_for(await socket.ping(b"heartbeat"), 5)
        await socket.send('{"type":"ping"}')
        print(await asyncio.wait_for(socket.recv(), 5))
    print("closed", socket.close_code)
asyncio.run(main())
)"),
                               {QString::number(port()), harness->token});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    // One line for each step: the health status with the protocol version, the JSON pong, and the
    // close code after the client leaves its block. A protocol ping that goes unanswered would
    // raise a timeout in the script instead.
    EXPECT_EQ(result.standardOutput, QByteArray("200 1\n{\"type\":\"pong\"}\nclosed 1000\n"));
}

} // namespace
