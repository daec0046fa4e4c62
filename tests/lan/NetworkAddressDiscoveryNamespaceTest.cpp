// Address discovery against a real kernel: each test gets a network namespace of its own (unshare -rn,
// which needs no privileges where user namespaces are enabled), builds its interfaces there with ip,
// and watches what the discovery reports. Nothing leaves the namespace.
#include "lan/NetworkAddressDiscovery.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace std::chrono_literals;

// Long enough for the re-check after a path change to have run, with room for a slow build.
constexpr auto kSettleTime = NetworkAddressDiscovery::recheckDelay * 2;
const QString kPathsSeen = QStringLiteral("pathsSeen");

QStringList stringList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

// The helper program in its namespace, spoken to one JSON line at a time.
class DiscoveryNamespace final {
public:
    DiscoveryNamespace() {
        m_process.setProgram(QStringLiteral("unshare"));
        m_process.setArguments({QStringLiteral("-rn"),
                                QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-address-discovery")});
    }

    ~DiscoveryNamespace() {
        m_process.closeWriteChannel();
        if (!TestSupport::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 5s)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts the namespace with its loopback up; says why when that cannot be done here.
    std::optional<QString> open() {
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("unshare -rn: %1").arg(m_process.errorString());
        const std::optional<QJsonObject> ready =
            next([](const QJsonObject& line) { return line.contains(QStringLiteral("ready")); });
        if (!ready) {
            m_process.waitForFinished(5000);
            return QStringLiteral("unshare -rn: %1")
                .arg(QString::fromUtf8(m_process.readAllStandardError()).trimmed());
        }
        if (!ready->value(QStringLiteral("watching")).toBool())
            return QStringLiteral("NETLINK_ROUTE socket: %1")
                .arg(ready->value(QStringLiteral("watchError")).toString());
        return ip(
            {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
    }

    // Runs ip with these arguments in the namespace; the failure's text when it fails.
    std::optional<QString> ip(const QStringList& arguments, QString* output = nullptr) {
        const QJsonObject answer = command({{QStringLiteral("op"), QStringLiteral("ip")},
                                            {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});
        if (output)
            *output = answer.value(QStringLiteral("output")).toString();
        if (answer.value(QStringLiteral("exit")).toInt(-1) == 0)
            return std::nullopt;
        return QStringLiteral("ip %1: %2")
            .arg(arguments.join(QLatin1Char(' ')), answer.value(QStringLiteral("error")).toString());
    }

    std::optional<QString> ip(const QString& arguments) { return ip(arguments.split(QLatin1Char(' '))); }

    // A tun device the helper holds open, up, with an address: running and point-to-point.
    std::optional<QString> tun(const QString& name, const QString& address) {
        const QJsonObject answer = command({{QStringLiteral("op"), QStringLiteral("tun")}, {"name", name}});
        if (!answer.value(QStringLiteral("ok")).toBool())
            return answer.value(QStringLiteral("error")).toString();
        if (auto problem = ip(QStringLiteral("link set %1 up").arg(name)))
            return problem;
        if (auto problem = waitUntilRunning(name))
            return problem;
        return ip(QStringLiteral("addr add %1 dev %2").arg(address, name));
    }

    // A veth pair whose two ends are up, so the named end has carrier.
    std::optional<QString> veth(const QString& name) {
        const QString peer = name + QStringLiteral("-peer");
        for (const QString& step :
             {QStringLiteral("link add %1 type veth peer name %2").arg(name, peer),
              QStringLiteral("link set %1 up").arg(peer), QStringLiteral("link set %1 up").arg(name)}) {
            if (auto problem = ip(step))
                return problem;
        }
        return waitUntilRunning(name);
    }

    // The kernel marks a link running a moment after it comes up (its link watch batches carrier
    // changes), so a scene waits for that before it goes on; a test then knows which change it sees.
    std::optional<QString> waitUntilRunning(const QString& name) {
        const QStringList show = {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
                                  QStringLiteral("dev"), name};
        QString output;
        const bool running = TestSupport::waitUntil([&] {
            if (ip(show, &output))
                return false;
            return output.contains(QStringLiteral("LOWER_UP")) &&
                   (output.contains(QStringLiteral(" state UP ")) ||
                    output.contains(QStringLiteral(" state UNKNOWN ")));
        });
        if (running)
            return std::nullopt;
        return QStringLiteral("%1 does not come up: %2").arg(name, output);
    }

    QJsonObject command(const QJsonObject& command) {
        send(command);
        return answer(command.value(QStringLiteral("op")).toString()).value_or(QJsonObject{});
    }

    // The next answer to a command of this kind. Each line read carries kPathsSeen: how many changes
    // the kernel had announced before it.
    std::optional<QJsonObject> answer(const QString& op) {
        return next(
            [&op](const QJsonObject& line) { return line.value(QStringLiteral("op")).toString() == op; });
    }

    // Sends a command without waiting for its answer.
    void send(const QJsonObject& command) {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    QStringList current() {
        return stringList(
            command({{QStringLiteral("op"), QStringLiteral("current")}}).value(QStringLiteral("addresses")));
    }

    QStringList last() {
        return stringList(
            command({{QStringLiteral("op"), QStringLiteral("last")}}).value(QStringLiteral("addresses")));
    }

    bool start() {
        return command({{QStringLiteral("op"), QStringLiteral("start")}})
            .value(QStringLiteral("monitoring"))
            .toBool();
    }

    // The next report after those already taken.
    std::optional<QStringList> nextReport(std::chrono::milliseconds timeout = 10s) {
        const auto line =
            next([](const QJsonObject& line) { return line.contains(QStringLiteral("report")); }, timeout);
        if (!line)
            return std::nullopt;
        return stringList(line->value(QStringLiteral("report")));
    }

    // How many changes the kernel has announced so far.
    int pathChanges() {
        readLines();
        return m_pathChanges;
    }

    // Waits for the kernel to announce a change after the first `seen`, then long enough for any
    // refresh it causes; returns the reports that came meanwhile.
    QList<QStringList> reportsAfterPathChange(int seen) {
        EXPECT_TRUE(TestSupport::waitUntil([&] { return pathChanges() > seen; }))
            << "the kernel announced no change";
        TestSupport::spinEventLoop(kSettleTime);
        QList<QStringList> reports;
        while (const auto report = nextReport(0ms))
            reports << *report;
        return reports;
    }

private:
    // The first line from the cursor on that matches; lines before it are passed over, except that
    // reports are kept for nextReport().
    std::optional<QJsonObject> next(const std::function<bool(const QJsonObject&)>& matches,
                                    std::chrono::milliseconds timeout = 20s) {
        std::optional<QJsonObject> found;
        TestSupport::waitUntil(
            [&] {
                readLines();
                for (qsizetype index = 0; index < m_lines.size(); ++index) {
                    if (matches(m_lines[index])) {
                        found = m_lines.takeAt(index);
                        // Everything before the match is passed over, but reports stay for nextReport().
                        QList<QJsonObject> kept;
                        for (qsizetype earlier = 0; earlier < index; ++earlier) {
                            if (m_lines[earlier].contains(QStringLiteral("report")))
                                kept << m_lines[earlier];
                        }
                        m_lines = kept + m_lines.mid(index);
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeout);
        return found;
    }

    void readLines() {
        m_pending += m_process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            QJsonObject line = QJsonDocument::fromJson(m_pending.left(newline)).object();
            m_pending.remove(0, newline + 1);
            if (line.contains(QStringLiteral("path"))) {
                ++m_pathChanges;
                continue;
            }
            line.insert(kPathsSeen, m_pathChanges);
            m_lines << line;
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_lines;
    int m_pathChanges = 0;
};

} // namespace

#define OPEN_OR_SKIP(scene)                                                                                  \
    do {                                                                                                     \
        if (const auto problem = (scene).open())                                                             \
            GTEST_SKIP() << problem->toStdString();                                                          \
    } while (false)

#define BUILD_OR_SKIP(step)                                                                                  \
    do {                                                                                                     \
        if (const auto problem = (step))                                                                     \
            GTEST_SKIP() << problem->toStdString();                                                          \
    } while (false)

#define RUN(step)                                                                                            \
    do {                                                                                                     \
        if (const auto problem = (step))                                                                     \
            FAIL() << problem->toStdString();                                                                \
    } while (false)

TEST(NetworkAddressDiscoveryNamespace, ReportsAddressesAsTheKernelAnnouncesThem) {
    DiscoveryNamespace scene;
    OPEN_OR_SKIP(scene);
    EXPECT_EQ(scene.current(), QStringList()) << "the loopback alone gives nothing";
    ASSERT_TRUE(scene.start());
    BUILD_OR_SKIP(scene.veth(QStringLiteral("eth0")));

    // No timer runs between path reports: this one can only come from the routing socket.
    RUN(scene.ip(QStringLiteral("addr add 192.168.1.20/24 dev eth0")));
    EXPECT_EQ(scene.nextReport(), QStringList({"192.168.1.20"}));
    EXPECT_EQ(scene.current(), QStringList({"192.168.1.20"}));
    EXPECT_EQ(scene.last(), QStringList({"192.168.1.20"}));

    // A link change that leaves the list as it was reports nothing, neither at once nor on re-check.
    const int seen = scene.pathChanges();
    RUN(scene.ip(QStringLiteral("link set eth0 mtu 1400")));
    EXPECT_EQ(scene.reportsAfterPathChange(seen), QList<QStringList>());

    RUN(scene.ip(QStringLiteral("addr del 192.168.1.20/24 dev eth0")));
    EXPECT_EQ(scene.nextReport(), QStringList());
}

TEST(NetworkAddressDiscoveryNamespace, RanksARealSceneAndFollowsTheDefaultRoute) {
    DiscoveryNamespace scene;
    OPEN_OR_SKIP(scene);
    BUILD_OR_SKIP(scene.veth(QStringLiteral("eth0")));
    BUILD_OR_SKIP(scene.veth(QStringLiteral("wlan0")));
    // A container bridge with a port, so it has carrier and would be listed were it not excluded.
    BUILD_OR_SKIP(scene.ip(QStringLiteral("link add docker0 type bridge")));
    BUILD_OR_SKIP(scene.veth(QStringLiteral("vethd0")));
    BUILD_OR_SKIP(scene.ip(QStringLiteral("link set vethd0 master docker0")));
    BUILD_OR_SKIP(scene.ip(QStringLiteral("link set docker0 up")));
    BUILD_OR_SKIP(scene.tun(QStringLiteral("tun0"), QStringLiteral("10.8.0.2/24")));
    BUILD_OR_SKIP(scene.tun(QStringLiteral("wg0"), QStringLiteral("10.9.0.2/24")));
    RUN(scene.ip(QStringLiteral("addr add 192.168.1.20/24 dev eth0")));
    RUN(scene.ip(QStringLiteral("addr add 10.0.0.5/24 dev wlan0")));
    RUN(scene.ip(QStringLiteral("addr add 172.17.0.1/16 dev docker0")));

    EXPECT_EQ(scene.current(), QStringList({"192.168.1.20", "10.0.0.5", "10.8.0.2", "10.9.0.2"}));
    ASSERT_TRUE(scene.start());

    RUN(scene.ip(QStringLiteral("route add default via 10.0.0.1 dev wlan0")));
    EXPECT_EQ(scene.nextReport(), QStringList({"10.0.0.5", "192.168.1.20", "10.8.0.2", "10.9.0.2"}));

    // A full-tunnel VPN takes the default route: the LAN interfaces stay ahead of it.
    RUN(scene.ip(QStringLiteral("route replace default dev tun0")));
    EXPECT_EQ(scene.nextReport(), QStringList({"192.168.1.20", "10.0.0.5", "10.8.0.2", "10.9.0.2"}));
}

TEST(NetworkAddressDiscoveryNamespace, StopEndsPathReportsButARecheckAlreadyDueStillRuns) {
    DiscoveryNamespace scene;
    OPEN_OR_SKIP(scene);
    BUILD_OR_SKIP(scene.veth(QStringLiteral("eth0")));
    BUILD_OR_SKIP(scene.veth(QStringLiteral("wlan0")));
    ASSERT_TRUE(scene.start());

    // All in one go inside the namespace, so the second address lands well within the re-check
    // scheduled by the first report.
    scene.send({{"op", "ip"}, {"args", QJsonArray{"addr", "add", "192.168.1.20/24", "dev", "eth0"}}});
    scene.send({{"op", "await-report"}});
    scene.send({{"op", "stop"}});
    scene.send({{"op", "ip"}, {"args", QJsonArray{"addr", "add", "10.0.0.5/24", "dev", "wlan0"}}});
    EXPECT_EQ(scene.nextReport(), QStringList({"192.168.1.20"}));
    EXPECT_EQ(scene.nextReport(), QStringList({"192.168.1.20", "10.0.0.5"})) << "the re-check still ran";
    // Lets any other re-check from before stop() run out first.
    TestSupport::spinEventLoop(kSettleTime);

    const int seen = scene.pathChanges();
    RUN(scene.ip(QStringLiteral("addr del 10.0.0.5/24 dev wlan0")));
    EXPECT_EQ(scene.reportsAfterPathChange(seen), QList<QStringList>()) << "no monitor after stop()";
    EXPECT_EQ(scene.current(), QStringList({"192.168.1.20"}));
}

TEST(NetworkAddressDiscoveryNamespace, RecordsChangesWithoutAHandlerAndEndsEverythingWhenDestroyed) {
    DiscoveryNamespace scene;
    OPEN_OR_SKIP(scene);
    BUILD_OR_SKIP(scene.veth(QStringLiteral("eth0")));
    BUILD_OR_SKIP(scene.veth(QStringLiteral("wlan0")));
    scene.command({{"op", "handler"}, {"set", false}});
    ASSERT_TRUE(scene.start());

    int seen = scene.pathChanges();
    RUN(scene.ip(QStringLiteral("addr add 192.168.1.20/24 dev eth0")));
    EXPECT_EQ(scene.reportsAfterPathChange(seen), QList<QStringList>());
    EXPECT_EQ(scene.last(), QStringList({"192.168.1.20"})) << "a change is recorded without a handler";

    scene.command({{"op", "handler"}, {"set", true}});
    scene.send({{"op", "ip"}, {"args", QJsonArray{"addr", "add", "10.0.0.5/24", "dev", "wlan0"}}});
    scene.send({{"op", "await-report"}});
    scene.send({{"op", "destroy"}});
    scene.send({{"op", "ip"}, {"args", QJsonArray{"addr", "add", "10.1.0.5/24", "dev", "wlan0"}}});
    EXPECT_EQ(scene.nextReport(), QStringList({"192.168.1.20", "10.0.0.5"}));
    const std::optional<QJsonObject> destroyed = scene.answer(QStringLiteral("destroy"));
    ASSERT_TRUE(destroyed);
    // Every change announced after the destruction comes from the last address.
    EXPECT_EQ(scene.reportsAfterPathChange(destroyed->value(kPathsSeen).toInt()), QList<QStringList>())
        << "the re-check scheduled before destruction never runs";
}
