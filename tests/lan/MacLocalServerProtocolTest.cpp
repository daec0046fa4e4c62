/*
 * Drives a LAN server over real loopback WebSocket connections and checks the JSON frames it sends
 * back, together with what it hands to its owner. A fixture starts a new server for each test and
 * records incoming messages and deletions in globals. Clients are opened with connect(), and
 * answersTo() sends a frame followed by a ping, so whatever arrives ahead of the pong is the
 * answer. Much of the checking turns on the revision counter: it starts at zero with each server,
 * and the tests read it from acks and cursors to see which events used up a number.
 */
#include "lan/MacLocalServer.h"
#include "platform/UuidText.h"
#include "relay/WireJson.h"
#include "support/LanServerHarness.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

using TestSupport::LanServerHarness;
using TestSupport::LoopbackClient;
using TestSupport::readJsonFrame;
using TestSupport::sendTextFrame;
using TestSupport::waitUntil;
using TestSupport::whileServing;

namespace {

constexpr auto quiet = std::chrono::milliseconds(300);

// JSON texts in the tables use single quotes for readability.
QByteArray json(const char* text) {
    // Every single quote is replaced, so a table text can't hold an apostrophe inside a value.
    return QByteArray(text).replace('\'', '"');
}

// A text that doesn't parse to an object yields an empty object, so a typo in an expected value
// shows up as a mismatch against {} and not as a parse error.
QJsonObject object(const char* text) {
    return QJsonDocument::fromJson(json(text)).object();
}

// Filled by the owner callbacks. They are globals because the callbacks are coroutine lambdas: a
// capture would live in the lambda object, not in the coroutine frame, so these capture nothing.
// They outlive a test, which is why SetUp clears them.
QList<MacLocalServer::IncomingMessage> received;
QStringList deleted;

class MacLocalServerProtocolTest : public ::testing::Test {
protected:
    // The lists are emptied before the new server exists and the callbacks are set before a client
    // can connect, so no event is missed or left over from an earlier test. A fatal failure here
    // makes gtest skip the test body.
    void SetUp() override {
        received.clear();
        deleted.clear();
        harness = std::make_unique<LanServerHarness>();
        harness->server().onIncomingMessage =
            [](MacLocalServer::IncomingMessage message) -> QCoro::Task<void> {
            received.append(message);
            co_return;
        };
        harness->server().onIncomingDelete = [](QString id) -> QCoro::Task<void> {
            deleted.append(id);
            co_return;
        };
        ASSERT_TRUE(harness->waitForPort());
    }

    // The extra headers go into the upgrade request as raw header lines, each with its own line
    // ending. A failed upgrade is recorded with EXPECT because ASSERT can't be used in a function
    // that returns a value.
    std::unique_ptr<LoopbackClient> connect(const QByteArray& extraHeaders = {}) {
        auto client = std::make_unique<LoopbackClient>(harness->port());
        EXPECT_TRUE(harness->upgrade(*client, extraHeaders));
        return client;
    }

    // The next frame the client gets; none when nothing came.
    static QJsonObject next(LoopbackClient& client) { return readJsonFrame(client).value_or(QJsonObject()); }

    // Sends a frame and asks for a pong behind it: what came before the pong is the answer.
    static QList<QJsonObject> answersTo(LoopbackClient& client, const QByteArray& frame) {
        // The ping is a marker that relies on the server answering one connection's frames in
        // order. A dropped frame then shows as an empty list as soon as the pong comes, without
        // waiting out a timeout.
        sendTextFrame(client, frame);
        sendTextFrame(client, "{\"type\":\"ping\"}");
        QList<QJsonObject> answers;
        // An empty object means that no frame came, so the loop ends on silence as well as on the
        // pong. The pong is consumed here and isn't part of the result.
        for (QJsonObject answer = next(client); !answer.isEmpty() && answer.value("type") != "pong";
             answer = next(client))
            answers.append(answer);
        return answers;
    }

    std::unique_ptr<LanServerHarness> harness;
};

// One sender and one listener share a server. For each message the sender gets two frames, the
// echo and then the ack, while the listener gets the same echo.
TEST_F(MacLocalServerProtocolTest, EchoesMessagesToEveryClientAndAcknowledgesTheSender) {
    auto a = connect();
    auto b = connect();
    // An id of nullopt means that the server has to make one up, so only its form can be checked:
    // a UUID in upper case.
    struct Case {
        const char* name;
        QByteArray frame;
        std::optional<QString> id;
        QString kind;
    };
    // The first row shows a valid id coming back in upper case, the second an unusable id being
    // replaced. In the third, the client's revision 99 and time 5 must give way to the server's
    // own values, and the missing kind becomes text.
    const QList<Case> cases = {
        {"lower-case id",
         json("{'type':'msg','id':'6f9619ff-8b86-d011-b42d-00c04fc964ff','kind':'text',"
              "'enc':{'iv':'aXY=','ct':'Y3Q='},'fileKey':'anything'}"),
         QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("text")},
        {"no UUID id",
         json("{'type':'msg','id':'not-a-uuid','kind':'transfer-text','enc':{'iv':'aXY=','ct':'Y3Q='}}"),
         std::nullopt, QStringLiteral("transfer-text")},
        {"own revision and times ignored, no kind",
         json("{'type':'msg','id':'6F9619FF-8B86-D011-B42D-00C04FC964FE','revision':99,'ts':5,'expired':true,"
              "'enc':{'iv':'aXY=','ct':'Y3Q='}}"),
         QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FE"), QStringLiteral("text")},
    };
    // Mirrors the server's counter. It is raised once per case, in the revision check below, so
    // the three messages expect 1, 2 and 3, and the later lines of each case use the raised value.
    qint64 revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QJsonObject> answers = whileServing([&] { return answersTo(*a, c.frame); });
        // Fatal, because the checks below index both answers.
        ASSERT_EQ(answers.size(), 2);
        const QJsonObject message = answers[0].value("message").toObject();
        EXPECT_EQ(answers[0].value("type"), "msg");
        const QString id = message.value("id").toString();
        if (c.id)
            EXPECT_EQ(id, *c.id);
        else
            EXPECT_TRUE(parseUuidText(id) && id == id.toUpper()) << id.toStdString();
        EXPECT_EQ(message.value("kind"), c.kind);
        EXPECT_EQ(message.value("revision").toInteger(), ++revision);
        // The time is in milliseconds, so this allows a minute either way. The client's own value
        // of 5 would be far outside it.
        EXPECT_NEAR(double(message.value("ts").toInteger()), double(QDateTime::currentMSecsSinceEpoch()),
                    60'000);
        EXPECT_FALSE(message.contains("expired") || message.contains("expiresAt"));
        // The ack carries the id the server settled on, which is how a sender learns the
        // replacement for an id that was not a UUID.
        EXPECT_EQ(answers[1], (QJsonObject{{"type", "ack"}, {"id", id}, {"revision", revision}}));
        EXPECT_EQ(next(*b), answers[0]);

        // The owner's callback may run after the ack has gone out, so the test waits for it. Each
        // case adds exactly one message, so the list length equals the current revision.
        ASSERT_TRUE(waitUntil([&] { return received.size() == revision; }));
        EXPECT_EQ(received.last().wire.toJsonObject(), message);
        EXPECT_FALSE(received.last().stagedFileURL);
    }
}

// Each bad frame must produce no answer at all, not even an error, and must leave both the
// connection and the counter as they were.
TEST_F(MacLocalServerProtocolTest, DropsMalformedFramesWithoutARevision) {
    auto a = connect();
    // The rows fail at different depths: not a JSON object, a missing, non-string or unknown type,
    // an incomplete or non-object enc, an unknown kind, and bad ids or request fields. Of the file
    // keys, '1234567' is too short, while 'abc/defgh' is long enough and fails for its slash.
    const QList<const char*> frames = {
        "not json",
        "[1,2]",
        "{'kind':'text'}",
        "{'type':7}",
        "{'type':'unknown'}",
        "{'type':'msg','kind':'text'}",
        "{'type':'msg','kind':'text','enc':{'iv':'aXY='}}",
        "{'type':'msg','kind':'text','enc':'x'}",
        "{'type':'msg','kind':'clip','enc':{'iv':'aXY=','ct':'Y3Q='}}",
        "{'type':'msg','kind':'file','enc':{'iv':'aXY=','ct':'Y3Q='}}",
        "{'type':'msg','kind':'file','fileKey':'short','enc':{'iv':'aXY=','ct':'Y3Q='}}",
        "{'type':'delete','id':''}",
        "{'type':'delete','id':5}",
        "{'type':'file-init'}",
        "{'type':'file-url','reqId':'r','key':'1234567'}",
        "{'type':'file-url','reqId':'r','key':'abc/defgh'}",
    };
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(whileServing([&] { return answersTo(*a, json(frame)); }).isEmpty());
    }
    // Nothing above took a revision.
    const QList<QJsonObject> answers =
        whileServing([&] { return answersTo(*a, json("{'type':'delete','id':'x'}")); });
    // One ack on the same connection proves that it outlived all the bad frames, and revision 1
    // proves that none of them was counted.
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("revision").toInteger(), 1);
}

// The same frame is sent twice, and only the file in the staging folder differs between the two
// attempts.
TEST_F(MacLocalServerProtocolTest, AFileMessageNeedsItsCompletedUpload) {
    auto a = connect();
    const QByteArray frame =
        json("{'type':'msg','kind':'file','fileKey':'clip-upload-1','enc':{'iv':'aXY=','ct':'Y3Q='}}");
    // The error is the only answer: there is neither an echo nor an ack.
    EXPECT_EQ(whileServing([&] { return answersTo(*a, frame); }),
              QList<QJsonObject>{object("{'type':'error','message':'Upload not found on Mac.'}")});

    // The server looks for the key with .enc appended in the staging folder. Opening for writing
    // creates the file, and an empty one is enough for the message to be accepted.
    QFile staged(harness->stagingDirectory + "/clip-upload-1.enc");
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.close();
    const QList<QJsonObject> answers = whileServing([&] { return answersTo(*a, frame); });
    ASSERT_EQ(answers.size(), 2);
    // The error took no revision.
    EXPECT_EQ(answers[1].value("revision").toInteger(), 1);
    // The owner gets the staged file's location beside the wire message, unlike text messages,
    // where that URL is empty.
    ASSERT_TRUE(waitUntil([] { return received.size() == 1; }));
    EXPECT_EQ(received[0].stagedFileURL, QUrl::fromLocalFile(staged.fileName()));
    EXPECT_EQ(received[0].wire.fileKey, QStringLiteral("clip-upload-1"));
}

// The sender gets only a delete-ack, while the other clients get a delete frame with the same
// revision. A deletion takes a number even when no other client is connected.
TEST_F(MacLocalServerProtocolTest, DeletesReachTheOthersAndAcknowledgeTheSender) {
    auto a = connect();
    EXPECT_EQ(whileServing([&] { return answersTo(*a, json("{'type':'delete','id':'alone'}")); }),
              QList<QJsonObject>{object("{'type':'delete-ack','id':'alone','revision':1}")});

    // These two connect after the first deletion. Their first frame being 'gone' with revision 2
    // shows that 'alone' isn't replayed to them.
    auto b = connect();
    auto c = connect();
    EXPECT_EQ(whileServing([&] { return answersTo(*a, json("{'type':'delete','id':'gone'}")); }),
              QList<QJsonObject>{object("{'type':'delete-ack','id':'gone','revision':2}")});
    for (LoopbackClient* other : {b.get(), c.get()})
        EXPECT_EQ(next(*other), object("{'type':'delete','id':'gone','revision':2}"));
    // Both deletions reach the owner, in the order sent, whether or not another client was there
    // to hear them.
    ASSERT_TRUE(waitUntil([] { return deleted.size() == 2; }));
    EXPECT_EQ(deleted, (QStringList{"alone", "gone"}));
}

// A message broadcast by the owner without a revision gets the next number, and one that already
// has a revision keeps it. Nothing is numbered while no client is connected.
TEST_F(MacLocalServerProtocolTest, OwnerBroadcastsAreNumberedOnlyWithClients) {
    const WireMessage message{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), 1,
                              QStringLiteral("text"),
                              EncryptedPayload{QStringLiteral("aXY="), QStringLiteral("Y3Q=")}};
    // Had these two calls used up numbers, the first message the client hears would carry 3
    // instead of 1.
    harness->server().broadcast(message);
    harness->server().broadcastDelete(QStringLiteral("nobody-hears"));

    auto a = connect();
    harness->server().broadcast(message);
    // Trace of the counter: the plain message takes 1, the one marked 42 goes out as 42 without
    // moving the counter, and the deletion after it takes 2, not 43.
    WireMessage numbered = message;
    numbered.revision = 42;
    harness->server().broadcast(numbered);
    harness->server().broadcastDelete(QStringLiteral("gone"));

    WireMessage first = message;
    first.revision = 1;
    EXPECT_EQ(next(*a), (QJsonObject{{"type", "msg"}, {"message", first.toJsonObject()}}));
    EXPECT_EQ(next(*a), (QJsonObject{{"type", "msg"}, {"message", numbered.toJsonObject()}}));
    EXPECT_EQ(next(*a), object("{'type':'delete','id':'gone','revision':2}"));
}

// What the history provider returns and whether it delays. SetUp doesn't reset either of them, so
// a test sets history before it installs the provider and puts historySlow back when done.
QList<WireMessage> history;
bool historySlow = false;

// The list is read after the pause, so the provider returns what history holds when it finishes,
// not when it was called.
QCoro::Task<QList<WireMessage>> provideHistory() {
    if (historySlow)
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    co_return history;
}

// A join is answered with the history and then with presence, which also goes to clients that
// never joined. The count is one higher than the number of connected clients: two sockets here
// give 3.
TEST_F(MacLocalServerProtocolTest, JoinsGetTheHistoryInBudgetedFramesThenPresence) {
    auto a = connect();
    auto b = connect();

    // No provider: one frame, both flags, the counter as cursor.
    whileServing([&] { return answersTo(*a, json("{'type':'delete','id':'x'}")); });
    // Takes the broadcast deletion off the second client's stream, so that its next frame is the
    // presence checked below. The deletion also moved the counter to 1, the cursor expected in the
    // empty history.
    next(*b);
    sendTextFrame(*a, "{\"type\":\"join\"}");
    const QJsonObject empty = whileServing([&] { return next(*a); });
    EXPECT_EQ(
        empty,
        object("{'type':'history','reset':true,'complete':true,'messages':[],'deletedIds':[],'cursor':1}"));
    EXPECT_EQ(next(*a), object("{'type':'presence','count':3}"));
    EXPECT_EQ(next(*b), object("{'type':'presence','count':3}"));

    // Three messages each over half the budget: one frame each.
    const auto sized = [](const QString& id) {
        WireMessage message{id, 1, QStringLiteral("text"),
                            EncryptedPayload{QStringLiteral("aXY="), QString()}};
        // The message is encoded once with an empty ct to learn its overhead, and ct is then
        // padded to bring the whole to 100 over half the budget. Two such messages exceed the
        // budget by about 200, so they can't share a frame. The filler needs no JSON escaping, so
        // each character adds one to the length.
        const qsizetype bare = WireJson::encode(message).size();
        message.enc.ct = QString(MacLocalServer::historyBudget / 2 + 100 - bare, u'c');
        return message;
    };
    history = {sized("one"), sized("two"), sized("three")};
    harness->server().historyProvider = provideHistory;
    sendTextFrame(*a, "{\"type\":\"join\"}");
    const QList<QJsonObject> frames = whileServing([&] {
        // A braced list evaluates its elements from left to right, so the three reads keep the
        // order of arrival.
        return QList<QJsonObject>{next(*a), next(*a), next(*a)};
    });
    // Reset, complete and the message id for each frame. Only the first frame resets the client's
    // list and only the last completes it. The cursor comes with the completing frame alone.
    const QList<std::tuple<bool, bool, QString>> expected = {
        {true, false, "one"}, {false, false, "two"}, {false, true, "three"}};
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].value("reset").toBool(), std::get<0>(expected[i]));
        EXPECT_EQ(frames[i].value("complete").toBool(), std::get<1>(expected[i]));
        EXPECT_EQ(frames[i].contains("cursor"), std::get<1>(expected[i]));
        ASSERT_EQ(frames[i].value("messages").toArray().size(), 1);
        EXPECT_EQ(frames[i].value("messages").toArray()[0].toObject().value("id"), std::get<2>(expected[i]));
    }
    EXPECT_EQ(next(*a).value("type"), "presence");
}

// A deletion made while the history is still being fetched must be held back until the history has
// gone out, and must not be lost.
TEST_F(MacLocalServerProtocolTest, AMessageThatRacesASlowHistoryArrivesAfterIt) {
    history = {};
    historySlow = true;
    harness->server().historyProvider = provideHistory;
    auto a = connect();
    sendTextFrame(*a, "{\"type\":\"join\"}");
    // Long enough for the server to take the join and call the provider, yet well inside the
    // provider's 300 ms, so the deletion falls in between.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    harness->server().broadcastDelete(QStringLiteral("raced"));
    const QList<QJsonObject> frames = whileServing([&] {
        return QList<QJsonObject>{next(*a), next(*a), next(*a)};
    });
    // A global that would otherwise slow down the provider in later tests.
    historySlow = false;
    EXPECT_EQ(frames[0].value("type"), "history");
    EXPECT_EQ(frames[1], object("{'type':'delete','id':'raced','revision':1}"));
    EXPECT_EQ(frames[2].value("type"), "presence");
    // The cursor already counts the raced deletion.
    EXPECT_EQ(frames[0].value("cursor").toInteger(), 1);
}

// The bytes are a WebSocket close frame: 88 is a final close frame, 02 its payload length and 03e8
// the code 1000. Since this is all the leaver receives, the presence goes only to those who stay,
// and its count of 2 stands for the one client left.
TEST_F(MacLocalServerProtocolTest, LeaveClosesAndTheOthersHearPresence) {
    auto a = connect();
    auto b = connect();
    sendTextFrame(*a, "{\"type\":\"leave\"}");
    EXPECT_EQ(a->readToEnd(), QByteArray::fromHex("880203e8"));
    EXPECT_EQ(next(*b), object("{'type':'presence','count':2}"));
    EXPECT_TRUE(harness->waitForClientCount(1));
}

// The URLs handed out repeat the Host header of the upgrade request, so a client is sent back to
// the address it used. A missing, blank or malformed host falls back to the loopback address and
// the listening port.
TEST_F(MacLocalServerProtocolTest, UploadAndDownloadURLsNameAPlaceTheClientReached) {
    const QString local = QStringLiteral("127.0.0.1:%1").arg(harness->port());
    const QList<std::pair<QByteArray, QString>> hosts = {
        {"Host: 192.168.1.20:51234\r\n", QStringLiteral("192.168.1.20:51234")},
        {"", local},
        {"Host: \r\n", local},
        {"Host: evil.example@attacker:80\r\n", local},
        {"Host: attacker/x?\r\n", local},
    };
    for (const auto& [header, host] : hosts) {
        SCOPED_TRACE(header.constData());
        // The header is sent once, at the upgrade, and both requests on the connection below must
        // use the host taken from it.
        auto client = connect(header);
        const QList<QJsonObject> answers =
            whileServing([&] { return answersTo(*client, json("{'type':'file-init','reqId':'r1'}")); });
        ASSERT_EQ(answers.size(), 1);
        const QJsonObject grant = answers[0];
        const QString key = grant.value("key").toString();
        // The server picks the key at random length-free of the client: 48 lower-case hex digits,
        // which need no escaping in a URL. Its value can't be known beforehand, so it is checked
        // by form and then put into the expected grant.
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{48}$").match(key).hasMatch()) << key.toStdString();
        // An upload carries the token in a header, while the download URL further down carries it
        // in the query. The size limit is 1 GiB, 1024 * 1024 * 1024 bytes.
        EXPECT_EQ(
            grant,
            (QJsonObject{
                {"type", "file-init-ok"},
                {"reqId", "r1"},
                {"key", key},
                {"upload", QJsonObject{{"method", "PUT"},
                                       {"url", "http://" + host + "/api/files/" + key},
                                       {"headers", QJsonObject{{"Content-Type", "application/octet-stream"},
                                                               {"X-Pellaro-Auth", harness->token}}}}},
                {"maxBytes", 1'073'741'824}}));

        // No file with this key is put in place first, so a well-formed key is enough to be given
        // a download URL.
        const QList<QJsonObject> urls = whileServing([&] {
            return answersTo(*client, json("{'type':'file-url','reqId':'r2','key':'clip-0123abcd'}"));
        });
        ASSERT_EQ(urls.size(), 1);
        EXPECT_EQ(urls[0], (QJsonObject{{"type", "file-url-ok"},
                                        {"reqId", "r2"},
                                        {"url", "http://" + host +
                                                    "/api/files/clip-0123abcd?auth=" + harness->token}}));
    }
}

} // namespace
