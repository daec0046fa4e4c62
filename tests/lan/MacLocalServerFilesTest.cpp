/*
 * Drives file upload and download on a running LAN server through raw loopback connections and
 * compares the answers byte for byte. A phone first asks for a slot over the WebSocket and
 * receives a key; a PUT under that key stages the body as a .enc file, and a GET serves the staged
 * file or else asks fileProvider. The fixture starts the server with an adjustable clock and keeps
 * one WebSocket open for granting slots. The provider's answer and its pauses are set through
 * file-scope variables, which SetUp resets. A separate test covers the sweep of old staged files
 * at construction.
 */
#include "lan/MacLocalServer.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

using TestSupport::exchange;
using TestSupport::httpResponse;
using TestSupport::LanServerHarness;
using TestSupport::LoopbackClient;
using TestSupport::readJsonFrame;
using TestSupport::sendTextFrame;
using TestSupport::waitUntil;
using TestSupport::whileServing;

namespace {

constexpr auto quiet = std::chrono::milliseconds(300);
const QByteArray noContent = httpResponse("204 No Content", nullptr, "");
const QByteArray forbidden = httpResponse("403 Forbidden", "text/plain", "upload not authorized");
const QByteArray lengthRequired = httpResponse("411 Length Required", "text/plain", "missing content-length");
const QByteArray notFound = httpResponse("404 Not Found", "text/plain", "not found");
const QByteArray invalidKey = httpResponse("400 Bad Request", "text/plain", "invalid key");

// Added to the steady clock that the server reads, so a test can jump ahead in time without
// waiting. It is atomic so that a read on another thread stays well defined.
std::atomic<qint64> clockOffsetSeconds = 0;

QByteArray octets(const QByteArray& body) {
    return httpResponse("200 OK", "application/octet-stream", body);
}

// What provideFile answers next; nullopt means it has no file, which the server turns into a 404.
std::optional<MacLocalServer::ServedFile> provided;
QStringList askedKeys;
bool providerWaits = false;
bool providerMayAnswer = false;

// The key is taken by value so that it lives in the coroutine frame across the suspensions below.
// Keys are recorded before any waiting, so askedKeys also lists requests that are still pending.
QCoro::Task<std::optional<MacLocalServer::ServedFile>> provideFile(QString key) {
    askedKeys.append(key);
    while (providerWaits && !providerMayAnswer)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    // A copy: co_return of a non-const lvalue would move the fixture away.
    const std::optional<MacLocalServer::ServedFile> answer = provided;
    co_return answer;
}

class MacLocalServerFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These variables outlive a single fixture, so values left by the previous test have to be
        // undone before the server starts.
        clockOffsetSeconds = 0;
        provided.reset();
        askedKeys.clear();
        providerWaits = false;
        providerMayAnswer = false;
        LanServerTimings timings;
        timings.clock = [] {
            return std::chrono::steady_clock::now() + std::chrono::seconds(clockOffsetSeconds.load());
        };
        timings.lingerIdle = std::chrono::milliseconds(500);
        harness = std::make_unique<LanServerHarness>(timings);
        // The port must be known before a client can connect, and the upgrade must succeed before
        // grant can ask for slots.
        ASSERT_TRUE(harness->waitForPort());
        webSocket = std::make_unique<LoopbackClient>(harness->port());
        ASSERT_TRUE(harness->upgrade(*webSocket));
    }

    QByteArray auth() const { return "X-Pellaro-Auth: " + harness->token.toLatin1() + "\r\n"; }

    // An upload slot granted over the WebSocket, as phones get one.
    QString grant() {
        sendTextFrame(*webSocket, "{\"type\":\"file-init\",\"reqId\":\"r\"}");
        // A missing frame or a frame without a key ends as an empty string rather than a crash, so
        // the failure shows up where the key is used.
        return whileServing([this] { return readJsonFrame(*webSocket); })
            .value_or(QJsonObject())
            .value("key")
            .toString();
    }

    // The headers argument must bring a line end for each header; the final line end added here
    // forms the blank line that closes the head.
    QByteArray putHead(const QString& key, const QByteArray& headers) const {
        return "PUT /api/files/" + key.toUtf8() + " HTTP/1.1\r\n" + auth() + headers + "\r\n";
    }
    QByteArray put(const QString& key, const QByteArray& body) {
        return exchange(harness->port(),
                        putHead(key, "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
    }
    // The key goes into the path as it stands, so a key with characters outside ASCII must be
    // percent-encoded by the caller.
    QByteArray get(const QString& key) {
        return whileServing([this, key] {
            return exchange(harness->port(),
                            "GET /api/files/" + key.toUtf8() + " HTTP/1.1\r\n" + auth() + "\r\n");
        });
    }
    QStringList stagingEntries() const {
        // Hidden files are listed too, so a partial upload kept under a dotted name would also be
        // noticed.
        return QDir(harness->stagingDirectory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Members are destroyed in reverse order, so the WebSocket client closes before the server
    // harness goes away.
    std::unique_ptr<LanServerHarness> harness;
    std::unique_ptr<LoopbackClient> webSocket;
};

TEST_F(MacLocalServerFilesTest, AnUploadIsStagedPrivatelyAndServedAsOftenAsAsked) {
    const QString key = grant();
    ASSERT_EQ(key.size(), 48);
    EXPECT_EQ(put(key, "sealed bytes"), noContent);
    const QString staged = harness->stagingDirectory + u'/' + key + ".enc";
    EXPECT_EQ(stagingEntries(), QStringList{key + ".enc"});
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(staged).constData(), &status), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: owner read and
    // write for the file, owner access alone for the folder.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(harness->stagingDirectory).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // The slot is used up; the file stays and is served without asking the provider.
    EXPECT_EQ(put(key, "again"), forbidden);
    harness->server().fileProvider = provideFile;
    EXPECT_EQ(get(key), octets("sealed bytes"));
    EXPECT_EQ(get(key), octets("sealed bytes"));
    EXPECT_TRUE(askedKeys.isEmpty());
}

TEST_F(MacLocalServerFilesTest, SlotsLastTheirLifetimeOnTheMonotonicClock) {
    const QString early = grant();
    const QString late = grant();
    // Both slots were granted at offset 0 and live for 900 seconds, the end excluded. Real time
    // adds to the offset, so the first upload passes only if less than a second has gone by since
    // the grant.
    clockOffsetSeconds = 899;
    EXPECT_EQ(put(early, "in time"), noContent);
    clockOffsetSeconds = 900;
    EXPECT_EQ(put(late, "too late"), forbidden);
    // A key of the right shape is not enough: without a grant the upload is refused.
    EXPECT_EQ(put(QString(48, u'a'), "never granted"), forbidden);
}

TEST_F(MacLocalServerFilesTest, LengthsAreCheckedBeforeAnyBodyByte) {
    const QByteArray expectContinue = "Expect: 100-Continue\r\n";
    struct Case {
        QByteArray headers;
        QByteArray response;
    };
    // The first length is 2^30 + 1, one byte over the limit. Several entries also send Expect, and
    // since the whole answer is compared, an interim 100 Continue before the refusal would fail
    // the case.
    const QList<Case> rejected = {
        {"Content-Length: 1073741825\r\n" + expectContinue,
         httpResponse("413 Payload Too Large", "text/plain", "file too large")},
        {"Content-Length: -1\r\n" + expectContinue, lengthRequired},
        {"Content-Length: 12a\r\n", lengthRequired},
        {"Content-Length:\r\n", lengthRequired},
        {"Content-Length: 99999999999999999999\r\n", lengthRequired},
        {expectContinue, lengthRequired},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", lengthRequired},
    };
    // One key serves all the refusals and is used again for an upload further down, so a refused
    // request must not use up the slot.
    const QString key = grant();
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.headers.constData());
        EXPECT_EQ(exchange(harness->port(), putHead(key, c.headers)), c.response);
    }
    // The length here is valid, so the 403 comes from the key, which has no slot.
    EXPECT_EQ(exchange(harness->port(), putHead("short", "Content-Length: 1\r\n" + expectContinue)),
              forbidden);
    // 2^64 + 4 would wrap to 4 in unsigned arithmetic: its first 4 body bytes must not be staged.
    EXPECT_EQ(exchange(harness->port(), putHead(key, "Content-Length: 18446744073709551620\r\n") + "abcd"),
              lengthRequired);
    EXPECT_TRUE(stagingEntries().isEmpty());

    // The largest upload is accepted: the interim answer asks for its body.
    LoopbackClient largest(harness->port());
    largest.send(putHead(key, "Content-Length: 1073741824\r\n" + expectContinue));
    EXPECT_EQ(largest.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    largest.close();
    // The client closed without sending any body, so the partial file must vanish and the slot
    // must remain for the next upload.
    EXPECT_TRUE(waitUntil([this] { return stagingEntries().isEmpty(); }));

    // "+N" is N, "-0" and "0" are empty uploads; bytes past the length are ignored.
    EXPECT_EQ(exchange(harness->port(), putHead(key, "Content-Length: +5\r\n") + "12345extra"), noContent);
    EXPECT_EQ(QFile(harness->stagingDirectory + u'/' + key + ".enc").size(), 5);
    for (const char* zero : {"0", "-0"}) {
        // A completed upload uses up its slot, even with an empty body, so each spelling of zero
        // needs a key of its own.
        const QString empty = grant();
        EXPECT_EQ(exchange(harness->port(), putHead(empty, "Content-Length: " + QByteArray(zero) + "\r\n")),
                  noContent);
        EXPECT_EQ(QFile(harness->stagingDirectory + u'/' + empty + ".enc").size(), 0);
    }
}

TEST_F(MacLocalServerFilesTest, AnInterruptedBodyLeavesNothingAndTheSlotStays) {
    const QString key = grant();
    {
        LoopbackClient half(harness->port());
        half.send(putHead(key, "Content-Length: 100\r\n") + QByteArray(50, 'h'));
        // Waits until the partial file exists. Otherwise the check for an empty folder below could
        // pass before the server had written anything. Leaving the block then closes the
        // connection after 50 of 100 bytes.
        ASSERT_TRUE(waitUntil([this] { return !stagingEntries().isEmpty(); }));
    }
    EXPECT_TRUE(waitUntil([this] { return stagingEntries().isEmpty(); }));
    EXPECT_EQ(put(key, QByteArray(100, 'w')), noContent);
}

TEST_F(MacLocalServerFilesTest, ConcurrentUploadsToOneKeyLeaveOneWholeFile) {
    const QString key = grant();
    const QByteArray first(300'000, '1');
    const QByteArray second(300'000, '2');
    LoopbackClient a(harness->port());
    LoopbackClient b(harness->port());
    a.send(putHead(key, "Content-Length: 300000\r\n") + first.left(1000));
    b.send(putHead(key, "Content-Length: 300000\r\n") + second.left(1000));
    // Two entries prove that both uploads were admitted while the slot was open, each writing to
    // its own file. Finishing one earlier would close the slot to the other.
    ASSERT_TRUE(waitUntil([this] { return stagingEntries().size() == 2; }));
    b.send(second.mid(1000));
    EXPECT_EQ(b.readToEnd(), noContent);
    // The slot went with the first completed upload; the other still completes its own file.
    a.send(first.mid(1000));
    EXPECT_EQ(a.readToEnd(), noContent);
    QFile staged(harness->stagingDirectory + u'/' + key + ".enc");
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    // The upload that finishes last replaces the file. The two bodies use different digits, so a
    // mixture of both would not equal either one.
    EXPECT_EQ(staged.readAll(), first);
    EXPECT_EQ(stagingEntries(), QStringList{key + ".enc"});
}

TEST_F(MacLocalServerFilesTest, KeysOutsideTheRuleReachNoFile) {
    harness->server().fileProvider = provideFile;
    // Keys have 8 to 96 characters, and the rule applies after percent decoding: abcd%2Fefgh
    // becomes a key with a slash, and the last entry becomes eight dots, long enough but made of
    // characters that are not allowed.
    const QList<QByteArray> invalid = {
        "1234567",     QByteArray(97, 'k'), "abcd%2Fefgh",   "abcd.efgh",
        "abcd%20efgh", "abcd/efgh",         "..%2F..%2Fetc", "%2E%2E%2E%2E%2E%2E%2E%2E"};
    for (const QByteArray& key : invalid) {
        SCOPED_TRACE(key.constData());
        // An upload with such a key gets the same answer as one without a slot, while a download
        // names the key as invalid.
        EXPECT_EQ(exchange(harness->port(),
                           "PUT /api/files/" + key + " HTTP/1.1\r\n" + auth() + "Content-Length: 1\r\n\r\nx"),
                  forbidden);
        EXPECT_EQ(get(QString::fromLatin1(key)), invalidKey);
    }
    EXPECT_TRUE(askedKeys.isEmpty());
    EXPECT_TRUE(MacLocalServer::isValidFileKey(QString(96, u'k')));
    // Ten characters: accented letters, a hyphen, an underscore and a digit are all allowed.
    EXPECT_TRUE(MacLocalServer::isValidFileKey(QStringLiteral("cl\u00e9-d\u00e9j\u00e0_1")));
    // Seven user-perceived characters, though eight code points: "e" and a combining accent.
    EXPECT_FALSE(MacLocalServer::isValidFileKey(QStringLiteral("abcdefe\u0301")));
    // One more letter brings the count to eight characters, the minimum, although there are nine
    // code points.
    EXPECT_TRUE(MacLocalServer::isValidFileKey(QStringLiteral("abcdefge\u0301")));

    // An accented key uploads and downloads, percent-encoded on the wire.
    const QString accented = QStringLiteral("fichier-\u00e9t\u00e9");
    // A 404 instead of a 400 shows that the key passed the rule; the provider was asked with the
    // decoded form and had nothing to give.
    EXPECT_EQ(get(QString::fromLatin1(QUrl::toPercentEncoding(accented))), notFound);
    ASSERT_EQ(askedKeys, QStringList{accented});
}

TEST_F(MacLocalServerFilesTest, ServesWhatTheProviderAnswers) {
    // With no provider set, a key without a staged file is simply not found, and nothing is added
    // to askedKeys.
    EXPECT_EQ(get("clip-no-provider"), notFound);
    harness->server().fileProvider = provideFile;
    EXPECT_EQ(get("clip-nothing"), notFound);

    // One byte over a chunk: the whole body arrives all the same.
    const QByteArray bytes(262'145, 'd');
    provided = MacLocalServer::ServedFile::data(bytes);
    EXPECT_EQ(get("xfer-in-memory"), octets(bytes));

    const QString path = TestSupport::makeTemporaryFolder() + "/file";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Exactly 256 KiB, one byte less than the in-memory body, so a read that ends right on the
    // boundary is covered as well.
    file.write(QByteArray(262'144, 'f'));
    file.close();
    provided = MacLocalServer::ServedFile::fileURL(QUrl::fromLocalFile(path), 262'144);
    EXPECT_EQ(get("xfer-on-disk"), octets(QByteArray(262'144, 'f')));
    // A file shorter than announced ends the answer early rather than hang; never more than announced.
    provided = MacLocalServer::ServedFile::fileURL(QUrl::fromLocalFile(path), 300'000);
    // The body consists of the letter f alone, so the replacement changes only the announced
    // length: the header says 300000 while 262144 bytes follow.
    EXPECT_EQ(get("xfer-shorter"), octets(QByteArray(262'144, 'f')).replace("262144", "300000"));
    provided = MacLocalServer::ServedFile::fileURL(QUrl::fromLocalFile(path), 10);
    EXPECT_EQ(get("xfer-longer"), octets(QByteArray(10, 'f')));
    provided = MacLocalServer::ServedFile::fileURL(QUrl::fromLocalFile(path + "-gone"), 10);
    EXPECT_EQ(get("xfer-missing"), notFound);
    // Each request asked the provider once and in order; the first key is missing because no
    // provider was set at that time.
    EXPECT_EQ(askedKeys, (QStringList{"clip-nothing", "xfer-in-memory", "xfer-on-disk", "xfer-shorter",
                                      "xfer-longer", "xfer-missing"}));
}

TEST_F(MacLocalServerFilesTest, ALargeDownloadArrivesWholeThroughAStalledReader) {
    // Far more than the socket buffers hold, with no two stretches alike, so a lost, repeated or
    // reordered one shows; the reader pauses until the server can send no more.
    QByteArray bytes(24 << 20, Qt::Uninitialized);
    // Multiplying in 64 bits keeps the product from wrapping, and the shift picks its middle bits.
    // For index 1 the shifted value is 324027, whose low byte is 187.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((quint64(i) * 2654435761u) >> 13);
    const QString key = QStringLiteral("large-staged-file");
    // The file is written straight into the staging folder without a grant, since a download needs
    // only the file under its key.
    QFile file(harness->stagingDirectory + u'/' + key + ".enc");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const auto [answer, health] = whileServing([&] {
        LoopbackClient download(harness->port());
        // A small receive buffer is set before the request goes out, so the unread answer backs up
        // to the server during the pause.
        download.limitReceiveBuffer(65'536);
        download.send("GET /api/files/" + key.toUtf8() + " HTTP/1.1\r\n" + auth() + "\r\n");
        QByteArray received = download.readExactly(65'536);
        QThread::msleep(300);
        // The stalled download holds nothing up.
        const QByteArray health = exchange(harness->port(), "GET /health HTTP/1.1\r\n" + auth() + "\r\n");
        received += download.readToEnd(std::chrono::seconds(30));
        return std::pair(received, health);
    });
    EXPECT_TRUE(health.startsWith("HTTP/1.1 200 OK\r\n")) << health.left(64).constData();
    ASSERT_EQ(answer.size(), octets(bytes).size());
    // Compares inside EXPECT_TRUE so that a mismatch does not print two bodies of 24 MiB; the size
    // check above gives a readable first hint.
    EXPECT_TRUE(answer == octets(bytes));
}

TEST_F(MacLocalServerFilesTest, ADownloadWaitingForItsProviderGetsOneAnswer) {
    harness->server().fileProvider = provideFile;
    provided = MacLocalServer::ServedFile::data("late bytes");
    providerWaits = true;
    const QByteArray request = "GET /api/files/xfer-pipelined HTTP/1.1\r\n" + auth() + "\r\n";
    const QByteArray answer = whileServing([&] {
        LoopbackClient client(harness->port());
        // The second request arrives while the first still waits for the provider. The expected
        // answer holds only the file, so the pipelined request must get no response of its own.
        client.send(request + "GET /health HTTP/1.1\r\n" + auth() + "\r\n");
        // Closing just the sending side must not be taken for a client that has left: the file is
        // still delivered.
        client.shutdownWrite();
        QThread::msleep(200);
        providerMayAnswer = true;
        return client.readToEnd();
    });
    EXPECT_EQ(answer, octets("late bytes"));

    // A client gone before the answer leaves nothing to answer.
    providerMayAnswer = false;
    // The client is destroyed when the lambda returns, which closes the connection while the
    // provider is still held back.
    whileServing([&] {
        LoopbackClient client(harness->port());
        client.send(request);
        QThread::msleep(100);
        return 0;
    });
    providerMayAnswer = true;
    // The held coroutine polls every 20 ms, so this gives it time to resume and hand its answer to
    // a connection that no longer exists. The download afterwards shows that the server still
    // works.
    TestSupport::spinEventLoop(quiet);
    EXPECT_EQ(get("clip-after"), octets("late bytes"));
}

TEST(MacLocalServerStagingTest, StartUpSweepsPartialUploadsAndOldStagedFiles) {
    const QString folder = TestSupport::makeTemporaryFolder() + "/LANStaging";
    QDir().mkpath(folder);
    const auto create = [&folder](const QString& name, int ageSeconds) {
        QFile file(folder + u'/' + name);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        // Without the flush the buffered byte would be written on close, after setFileTime, and
        // move the modification time back to now.
        file.flush();
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                         QFileDevice::FileModificationTime);
    };
    // Staged files are kept for 900 seconds, so an age of 60 stays and 901 goes. The .part files
    // go even when one second old, and a file with another ending stays however old it is.
    create("recent.enc", 60);
    create("old.enc", 901);
    create("crashed.part", 1);
    create("crashed.123abc.part", 1);
    create("other.txt", 5000);
    { MacLocalServer server(QStringLiteral("device"), QStringLiteral("name"), folder); }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), (QStringList{"other.txt", "recent.enc"}));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    // The folder existed before the server did, with permissions from the umask, so the
    // constructor must also tighten a folder it did not create.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

} // namespace
