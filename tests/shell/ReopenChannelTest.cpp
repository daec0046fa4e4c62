/*
 * Tests the local socket over which a later launch asks the running instance to reopen. Each
 * fixture test has a channel listening in a fresh folder and counts its callbacks. Requests come
 * either from tellRunningInstance or, for malformed and split input, as raw bytes from send.
 * Client and channel share one thread, so the callbacks arrive only while a wait turns the event
 * loop.
 */
#include "shell/ReopenChannel.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

class ReopenChannelTest : public testing::Test {
protected:
    void SetUp() override {
        path =
            TestSupport::makeTemporaryFolder() + QStringLiteral("/Pellaro/") + ReopenChannel::socketFileName;
        channel.onReopen = [this] { ++reopens; };
        ASSERT_TRUE(channel.listen(path));
    }

    // Sends raw bytes, in the given pieces with turns of the event loop between them, and hangs up.
    void send(const QList<QByteArray>& pieces) {
        QLocalSocket socket;
        socket.connectToServer(path);
        ASSERT_TRUE(socket.waitForConnected(5000));
        for (const QByteArray& piece : pieces) {
            socket.write(piece);
            socket.flush();
            // The pause lets the channel read this piece before the next is written, so split
            // input really arrives in parts.
            TestSupport::spinEventLoop(std::chrono::milliseconds(20));
        }
        socket.disconnectFromServer();
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }

    QString path;
    ReopenChannel channel;
    int reopens = 0;
};

} // namespace

TEST_F(ReopenChannelTest, ALaterLaunchsReopenArrivesOnce) {
    // In Qt's permission flags 0x0070 is the group and 0x0007 is others, so the socket's folder
    // must be closed to both.
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & 0x0077, 0);
    EXPECT_TRUE(ReopenChannel::tellRunningInstance(path));
    ASSERT_TRUE(waitUntil([&] { return reopens == 1; }));
    EXPECT_TRUE(ReopenChannel::tellRunningInstance(path));
    ASSERT_TRUE(waitUntil([&] { return reopens == 2; }));
    // The command split over several writes is still the command.
    send({"re", "op", "en\n"});
    ASSERT_TRUE(waitUntil([&] { return reopens == 3; }));
}

TEST_F(ReopenChannelTest, AnythingButTheFixedCommandIsDroppedUnheard) {
    // Near misses of the command: another word, no newline, the command twice, trailing words,
    // wrong case and an overlong line without an end.
    const QList<QByteArray> others[] = {
        {"show\n"}, {"reopen"}, {"reopen\nreopen\n"}, {"reopen now\n"}, {"REOPEN\n"}, {QByteArray(4096, 'x')},
    };
    for (const QList<QByteArray>& pieces : others)
        send(pieces);
    // A well-formed command after them is still heard, and counted once.
    EXPECT_TRUE(ReopenChannel::tellRunningInstance(path));
    ASSERT_TRUE(waitUntil([&] { return reopens == 1; }));
    // Gives a late callback from the dropped input time to show up before the count is checked
    // again.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(reopens, 1);
}

TEST_F(ReopenChannelTest, ANewInstanceReplacesTheSocketALostOneLeftBehind) {
    ReopenChannel successor;
    int heard = 0;
    successor.onReopen = [&] { ++heard; };
    // The fixture's channel still listens on this path, so the successor must take the name over
    // from it; the old one then hears nothing.
    ASSERT_TRUE(successor.listen(path));
    EXPECT_TRUE(ReopenChannel::tellRunningInstance(path));
    ASSERT_TRUE(waitUntil([&] { return heard == 1; }));
    EXPECT_EQ(reopens, 0);
}

TEST(ReopenChannel, NobodyListeningIsReportedAsNotReached) {
    const QString folder = TestSupport::makeTemporaryFolder();
    EXPECT_FALSE(ReopenChannel::tellRunningInstance(folder + QStringLiteral("/none.socket")));
    // A name of 200 characters exceeds the length that a Unix socket address can hold, and must
    // give false like a missing socket.
    EXPECT_FALSE(
        ReopenChannel::tellRunningInstance(folder + QLatin1Char('/') + QString(200, QLatin1Char('x'))));
}
