/*
 * Drives the update checker against a loopback HTTPS server and checks what it returns, throws,
 * publishes through its callback and stores as the last check date. Most cases go through
 * runCheck, which sets the server's answer, clears the stored date, runs one check to its end and
 * gathers every effect in an Outcome. The tests of checkForUpdatesIfNeeded work without it,
 * because there the moment of publishing or of destruction matters. The server is shared by the
 * suite, while each test has its own defaults file.
 */
#include "shell/UpdateChecker.h"
#include "platform/UserDefaults.h"
#include "shell/UpdateCheckError.h"
#include "support/LoopbackHttpsServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using TestSupport::LoopbackHttpsServer;
using Delivery = LoopbackHttpsServer::Response::Delivery;

namespace {

// Compact output adds no whitespace, so the body is as short as the object allows and padding can
// bring it to a chosen size.
QByteArray manifest(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The notes URL is plain http on purpose: only the download URL is held to https, so this manifest
// must still be accepted. Names under .invalid are reserved and never resolve.
QJsonObject fullManifest(qint64 build) {
    return QJsonObject{
        {QStringLiteral("version"), QStringLiteral("2.0")},
        {QStringLiteral("build"), build},
        {QStringLiteral("downloadURL"), QStringLiteral("https://pellaro.invalid/Pellaro-2.0.tar.gz")},
        {QStringLiteral("releaseNotesURL"), QStringLiteral("http://pellaro.invalid/notes/2.0")}};
}

// The object is taken by value, so one base manifest can serve many cases without one change
// leaking into the next.
QJsonObject without(QJsonObject object, const QString& key) {
    object.remove(key);
    return object;
}

// Replaces the value when the key exists and adds the key otherwise, so it serves both for
// spoiling a known field and for adding an unknown one.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value) {
    object.insert(key, value);
    return object;
}

// Every visible effect of one check. An empty published list means the callback was not called,
// while a list holding one empty optional means it was called to say there is no newer release.
struct Outcome {
    std::optional<PellaroRelease> result;
    std::optional<UpdateCheckError::Kind> error;
    std::vector<std::optional<PellaroRelease>> published;
    bool wroteLastCheck = false;
};

// QCoro::waitFor() does not carry an exception out of the task, so the check's error is caught here.
QCoro::Task<> checkCatching(UpdateChecker* checker, Outcome* outcome) {
    // The co_await has to stand inside the try block, since the exception surfaces when the task
    // is resumed. After a throw, result stays empty and only error is set.
    try {
        outcome->result = co_await checker->check();
    } catch (const UpdateCheckError& error) {
        outcome->error = error.kind();
    }
}

} // namespace

// One server for the process: the web endpoint is read once, so it must point here before any check.
class UpdateCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new LoopbackHttpsServer;
        qputenv("PELLARO_SERVICE_URL", server->baseURL().toString().toUtf8());
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // A fatal failure in SetUp makes GoogleTest skip the test body, so no check runs against a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(server->isListening()); }

    // The path is fixed for one test, so each call opens the same file; another test gets another
    // folder, since GoogleTest builds a new fixture for each.
    UserDefaults freshDefaults() const {
        return UserDefaults(QDir(folder).filePath(QStringLiteral("defaults.json")));
    }

    // Runs check() directly, not through the daily gate. The coroutine and the callback refer to
    // locals of this method, which is sound because waitFor returns only after the task has
    // finished.
    Outcome runCheck(const LoopbackHttpsServer::Response& response) {
        server->setResponse(response);
        UserDefaults defaults = freshDefaults();
        // Calls within one test share the file, so a date left by an earlier case would otherwise
        // make wroteLastCheck true for a check that wrote nothing.
        defaults.remove(UpdateChecker::lastUpdateCheckKey);
        UpdateChecker checker(defaults);
        Outcome outcome;
        checker.onReleaseChange = [&outcome](const std::optional<PellaroRelease>& release) {
            outcome.published.push_back(release);
        };
        QCoro::waitFor(checkCatching(&checker, &outcome));
        // Reads through a new UserDefaults on the same path and not through the object the checker
        // was given.
        outcome.wroteLastCheck = freshDefaults().dateValue(UpdateChecker::lastUpdateCheckKey).has_value();
        return outcome;
    }

    static LoopbackHttpsServer* server;
    QString folder = TestSupport::makeTemporaryFolder();
};

LoopbackHttpsServer* UpdateCheckerTest::server = nullptr;

TEST_F(UpdateCheckerTest, NewerReleaseIsPublishedFromTheManifestPath) {
    const qint64 newer = UpdateChecker::currentBuild() + 1;
    // The request log grows over the whole suite, so the test compares with the count before its
    // own check and not with a fixed number.
    const qsizetype before = server->requests().size();
    const Outcome outcome = runCheck({200, manifest(fullManifest(newer))});

    const PellaroRelease expected{QStringLiteral("2.0"), newer,
                                  QUrl(QStringLiteral("https://pellaro.invalid/Pellaro-2.0.tar.gz")),
                                  QUrl(QStringLiteral("http://pellaro.invalid/notes/2.0"))};
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.result, expected);
    ASSERT_EQ(outcome.published.size(), 1u);
    EXPECT_EQ(outcome.published.front(), expected);
    EXPECT_TRUE(outcome.wroteLastCheck);
    ASSERT_EQ(server->requests().size(), before + 1);
    // Compares the whole request line, so a query string, another path or another method would
    // fail here.
    EXPECT_EQ(server->requests().last(), QByteArray("GET /downloads/mac/latest.json HTTP/1.1"));
}

// Each row gives an answer and all the effects it must have. A 404 or 500 is neither an error nor
// a release but still counts as a check; a bad manifest raises an error and counts too; only a
// connection closed without an answer leaves the date unwritten, so the check stays due.
TEST_F(UpdateCheckerTest, ManifestTable) {
    using Kind = UpdateCheckError::Kind;
    // The build is set at compile time, so the rows are relative to it: own + 1 is newer, own and
    // own - 1 are not.
    const qint64 own = UpdateChecker::currentBuild();
    const QJsonObject newer = fullManifest(own + 1);
    // Padding a valid manifest with spaces to an exact body size.
    const auto padded = [&newer](qsizetype size) {
        // Trailing spaces are legal after a JSON value, so the body stays valid at any size. The
        // row one byte over the cap can therefore fail only for its size. The size must not be
        // below the manifest's own length.
        QByteArray body = manifest(newer);
        body.append(QByteArray(size - body.size(), ' '));
        return body;
    };
    struct Case {
        const char* name;
        LoopbackHttpsServer::Response response;
        bool publishes;      // the callback is called
        bool releaseIsNewer; // ... with a release, rather than none
        std::optional<Kind> error;
        bool writesLastCheck;
    };
    const std::vector<Case> cases = {
        {"no notes URL",
         {200, manifest(without(newer, QStringLiteral("releaseNotesURL")))},
         true,
         true,
         {},
         true},
        {"null notes URL",
         {200, manifest(with(newer, QStringLiteral("releaseNotesURL"), QJsonValue()))},
         true,
         true,
         {},
         true},
        {"unknown keys",
         {200, manifest(with(newer, QStringLiteral("channel"), QStringLiteral("beta")))},
         true,
         true,
         {},
         true},
        {"same build", {200, manifest(fullManifest(own))}, true, false, {}, true},
        {"older build", {200, manifest(fullManifest(own - 1))}, true, false, {}, true},
        {"body exactly at the cap", {200, padded(UpdateChecker::maximumManifestBytes)}, true, true, {}, true},
        {"404", {404, "{}"}, false, false, {}, true},
        {"500 with a valid manifest", {500, manifest(newer)}, false, false, {}, true},
        {"no build",
         {200, manifest(without(newer, QStringLiteral("build")))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"build as a string",
         {200, manifest(with(newer, QStringLiteral("build"), QString::number(own + 1)))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"fractional build",
         {200, manifest(with(newer, QStringLiteral("build"), 2.5))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"no version",
         {200, manifest(without(newer, QStringLiteral("version")))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"null download URL",
         {200, manifest(with(newer, QStringLiteral("downloadURL"), QJsonValue()))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"download URL that does not parse",
         {200, manifest(with(newer, QStringLiteral("downloadURL"), QStringLiteral("https://exa mple/x")))},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"not JSON", {200, "<html>maintenance</html>"}, false, false, Kind::unreadableManifest, true},
        {"a JSON array", {200, "[]"}, false, false, Kind::unreadableManifest, true},
        {"body over the cap",
         {200, padded(UpdateChecker::maximumManifestBytes + 1)},
         false,
         false,
         Kind::unreadableManifest,
         true},
        {"http download URL",
         {200,
          manifest(with(newer, QStringLiteral("downloadURL"), QStringLiteral("http://pellaro.invalid/x")))},
         false,
         false,
         Kind::insecureDownload,
         true},
        {"no answer", {200, {}, Delivery::closeWithoutAnswer}, false, false, Kind::transport, false},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runCheck(c.response);
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.wroteLastCheck, c.writesLastCheck) << c.name;
        // Fatal, because front() below needs an element; it also catches a callback that ran
        // twice.
        ASSERT_EQ(outcome.published.size(), c.publishes ? 1u : 0u) << c.name;
        if (c.publishes) {
            EXPECT_EQ(outcome.published.front().has_value(), c.releaseIsNewer) << c.name;
            // Holds for the rows without a newer release too: both sides are then empty.
            EXPECT_EQ(outcome.published.front(), outcome.result) << c.name;
        }
    }
}

TEST_F(UpdateCheckerTest, DailyGate) {
    // A fixed time is passed in, so the boundary rows do not depend on how fast the test runs.
    const Timestamp now = Timestamp::fromSecondsSince1970(1'750'000'000);
    UserDefaults defaults = freshDefaults();
    const UpdateChecker checker(defaults);
    struct Case {
        const char* name;
        std::optional<QJsonValue> stored;
        bool due;
    };
    // Builds the stored form of a date by hand, an object with the seconds under "date", so the
    // rows also pin that format.
    const auto date = [](Timestamp at) { return QJsonObject{{QStringLiteral("date"), at.secondsSince1970}}; };
    // A day is 86,400 seconds: at 86,399 the check is not yet due, at 86,400 it is. A date in the
    // future counts as due, so a clock that was once set ahead cannot hold checks back until that
    // time comes.
    const std::vector<Case> cases = {
        {"never checked", std::nullopt, true},
        {"stored as another kind", QJsonValue(QStringLiteral("yesterday")), true},
        {"one second short of a day", date(now.addingSeconds(-86'399)), false},
        {"exactly a day", date(now.addingSeconds(-86'400)), true},
        {"just now", date(now), false},
        {"long ago", date(Timestamp::fromSecondsSince1970(0)), true},
        {"later than now", date(now.addingSeconds(60)), true},
    };
    for (const Case& c : cases) {
        if (c.stored)
            defaults.setValue(UpdateChecker::lastUpdateCheckKey, *c.stored);
        else
            defaults.remove(UpdateChecker::lastUpdateCheckKey);
        EXPECT_EQ(checker.isCheckDue(now), c.due) << c.name;
    }
}

TEST_F(UpdateCheckerTest, CheckIfNeededPublishesInALaterTurn) {
    server->setResponse({200, manifest(fullManifest(UpdateChecker::currentBuild() + 1))});
    UserDefaults defaults = freshDefaults();
    defaults.remove(UpdateChecker::lastUpdateCheckKey);
    UpdateChecker checker(defaults);
    std::vector<std::optional<PellaroRelease>> published;
    checker.onReleaseChange = [&published](const std::optional<PellaroRelease>& release) {
        published.push_back(release);
    };
    checker.checkForUpdatesIfNeeded();
    // Nothing may be published during the call itself; the answer can only come once the event
    // loop turns, which waitUntil does next.
    EXPECT_TRUE(published.empty());
    ASSERT_TRUE(TestSupport::waitUntil([&published] { return !published.empty(); }));
    EXPECT_TRUE(published.front().has_value());
    // The finished check has stored its date, so the gate is now closed.
    EXPECT_FALSE(checker.isCheckDue(Timestamp::now()));
}

TEST_F(UpdateCheckerTest, DestroyedDuringACheckPublishesNothing) {
    // The server never answers, so the check is still waiting when its checker goes.
    server->setResponse({200, {}, Delivery::neverAnswer});
    const qsizetype before = server->requests().size();
    // Declared outside the inner block because it is read after the checker has gone, and the
    // callback must not write to a dead variable.
    bool published = false;
    {
        UserDefaults defaults = freshDefaults();
        defaults.remove(UpdateChecker::lastUpdateCheckKey);
        UpdateChecker checker(defaults);
        checker.onReleaseChange = [&published](const std::optional<PellaroRelease>&) { published = true; };
        checker.checkForUpdatesIfNeeded();
        // Waits until the request has reached the server, so that the block ends with a check
        // truly under way and not before it began.
        ASSERT_TRUE(TestSupport::waitUntil([before] { return server->requests().size() == before + 1; }));
    }
    EXPECT_FALSE(published);
    EXPECT_FALSE(freshDefaults().dateValue(UpdateChecker::lastUpdateCheckKey).has_value());
}

// Text that is not wholly a signed ASCII decimal gives 0, as do surrounding spaces, a hexadecimal
// prefix and digits of other scripts. The largest 64-bit value is accepted, and one more overflows
// and gives 0.
TEST(UpdateCheckerBuild, BuildNumberReadsSignedDecimalsOnly) {
    const std::vector<std::pair<QString, qint64>> cases = {
        {QStringLiteral("1"), 1},
        {QStringLiteral("42"), 42},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("9223372036854775807"), 9223372036854775807},
        {QStringLiteral("9223372036854775808"), 0},
        {QStringLiteral("1.2.3"), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("+"), 0},
        {QStringLiteral(" 5"), 0},
        {QStringLiteral("5 "), 0},
        {QStringLiteral("0x10"), 0},
        {QStringLiteral("١٢"), 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateChecker::buildNumber(text), expected) << text.toStdString();
    // Ties the running build to the same parser, so both follow the same rules.
    EXPECT_EQ(UpdateChecker::currentBuild(),
              UpdateChecker::buildNumber(QStringLiteral(PELLARO_BUILD_NUMBER)));
}
