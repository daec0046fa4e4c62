// Runs address discovery where a test can change the network under it: the test starts this program
// in a network namespace of its own (unshare -rn) and sends it one JSON command a line on standard
// input. Commands run one after another, each answered with a line {"op": ...}:
//   {"op":"ip","args":[...]}    runs ip with these arguments (no shell); answers "exit", "output"
//                               and "error"
//   {"op":"tun","name":"tun0"}  creates a tun device and holds it open, so it can come up and run
//   {"op":"start"} {"op":"stop"} {"op":"destroy"}   the discovery's own operations; destroy ends it
//   {"op":"current"} {"op":"last"}   currentAddresses() and lastAddresses, as "addresses"
//   {"op":"handler","set":B}    installs or removes onAddressesChange
//   {"op":"await-report"}       answers once a report has come that no earlier await-report took,
//                               which may have come already ("ok" false after 10 s)
// Besides the answers it prints {"report":[...]} for each call of onAddressesChange, and {"path":true}
// for each report of a routing-message monitor of its own, which shows that the kernel announced a
// change. It starts by printing {"ready":true} and ends when its standard input closes.
#include "lan/NetworkAddressDiscovery.h"
#include "platform/PathMonitor.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Flushes after each line, since stdout is fully buffered when it is a pipe and the test would
// otherwise wait for a line still held here.
void print(const QJsonObject& line) {
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QJsonArray toJson(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// Runs the commands as a queue on one thread. readInput() fills m_commands, runNext() takes one
// and sets m_busy, run() carries it out, and finish() prints the answer and clears m_busy. Every
// path through run() has to lead to one finish(): with none the queue stalls, and with two a
// command could start while another is still running.
class Driver final {
public:
    Driver() {
        // Searches PATH first, then the sbin folders, which an ordinary user's PATH may leave out.
        // If both fail, m_ip stays empty and runIp() answers with an error.
        m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
        if (m_ip.isEmpty())
            m_ip = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                  {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        // The callback is set before start(), so it is in place for the first update. A failed
        // start does not end the program; it is told to the test in the ready line.
        m_witness.onPathUpdate = [] { print({{QStringLiteral("path"), true}}); };
        const bool watching = m_witness.start();
        makeDiscovery();
        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_input.get(), &QSocketNotifier::activated, m_input.get(), [this] { readInput(); });
        print({{QStringLiteral("ready"), true},
               {QStringLiteral("watching"), watching},
               {QStringLiteral("watchError"), m_witness.errorString()}});
    }

    // Closing a descriptor also removes its tun device, because the device was not made
    // persistent.
    ~Driver() {
        for (const int descriptor : m_tunDevices)
            ::close(descriptor);
    }

private:
    void makeDiscovery() {
        m_discovery = std::make_unique<NetworkAddressDiscovery>();
        installHandler(true);
    }

    void installHandler(bool set) {
        if (!set) {
            m_discovery->onAddressesChange = nullptr;
            return;
        }
        // Reports are counted even when no await-report is pending, so that a later one can take
        // them. The report line is printed before takeReport() prints the answer.
        m_discovery->onAddressesChange = [this](const QStringList& addresses) {
            print({{QStringLiteral("report"), toJson(addresses)}});
            ++m_reports;
            if (m_awaitingReport)
                takeReport();
        };
    }

    // Uses up one report. Dropping the timer keeps the timeout from answering the same command a
    // second time.
    void takeReport() {
        ++m_reportsTaken;
        m_awaitingReport = false;
        m_awaitTimer.reset();
        finish({{QStringLiteral("op"), QStringLiteral("await-report")}, {QStringLiteral("ok"), true}});
    }

    void readInput() {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // Zero means end of input. The notifier is switched off because a closed input stays
        // readable and would keep firing until the event loop ends.
        if (count <= 0) {
            m_input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        // A read may end in the middle of a line or hold several. With "{..}\n{..", the first
        // object is queued and the rest stays in m_pending until its newline arrives.
        m_pending.append(buffer, count);
        qsizetype newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            // A line that is not a JSON object becomes an empty object; its "op" is then empty and
            // run() answers it with an error.
            const QByteArray line = m_pending.left(newline).trimmed();
            m_pending.remove(0, newline + 1);
            if (!line.isEmpty())
                m_commands.push_back(QJsonDocument::fromJson(line).object());
        }
        runNext();
    }

    void runNext() {
        while (!m_busy && !m_commands.empty()) {
            const QJsonObject command = m_commands.front();
            m_commands.pop_front();
            // Set before run(), because many commands finish before run() returns. Setting it
            // afterwards would overwrite the false from finish() and block the queue for good.
            m_busy = true;
            run(command);
        }
    }

    void finish(const QJsonObject& answer) {
        print(answer);
        m_busy = false;
        // Later commands run from the event loop, so reports due now come out before their answers.
        QTimer::singleShot(0, m_input.get(), [this] { runNext(); });
    }

    void run(const QJsonObject& command) {
        const QString op = command.value(QStringLiteral("op")).toString();
        QJsonObject answer{{QStringLiteral("op"), op}};
        if (op == QLatin1String("ip")) {
            QStringList arguments;
            for (const QJsonValue& argument : command.value(QStringLiteral("args")).toArray())
                arguments << argument.toString();
            runIp(arguments);
            return;
        }
        // Unknown commands count as needing the discovery too, so after "destroy" they get the
        // error about the destroyed discovery. A second "destroy" gets it as well.
        const bool needsDiscovery = op != QLatin1String("tun") && op != QLatin1String("await-report");
        if (needsDiscovery && !m_discovery) {
            answer.insert(QStringLiteral("error"), QStringLiteral("the discovery was destroyed"));
        } else if (op == QLatin1String("tun")) {
            const QString error = openTun(command.value(QStringLiteral("name")).toString());
            answer.insert(QStringLiteral("ok"), error.isEmpty());
            answer.insert(QStringLiteral("error"), error);
        } else if (op == QLatin1String("start")) {
            m_discovery->start();
            answer.insert(QStringLiteral("monitoring"), m_discovery->isMonitoring());
        } else if (op == QLatin1String("stop")) {
            m_discovery->stop();
        } else if (op == QLatin1String("destroy")) {
            m_discovery.reset();
        } else if (op == QLatin1String("current")) {
            answer.insert(QStringLiteral("addresses"), toJson(m_discovery->currentAddresses()));
        } else if (op == QLatin1String("last")) {
            answer.insert(QStringLiteral("addresses"), toJson(m_discovery->lastAddresses()));
        } else if (op == QLatin1String("handler")) {
            installHandler(command.value(QStringLiteral("set")).toBool());
        } else if (op == QLatin1String("await-report")) {
            m_awaitingReport = true;
            // With two reports in and none taken, two await-reports are answered at once and a
            // third waits for the next report.
            if (m_reports > m_reportsTaken) {
                takeReport();
                return;
            }
            m_awaitTimer = std::make_unique<QTimer>();
            m_awaitTimer->setSingleShot(true);
            // On a timeout m_reportsTaken stays as it is, so a report that comes later is still
            // there for the next await-report. The timer object is left in place, as it must not
            // be deleted inside its own signal.
            QObject::connect(m_awaitTimer.get(), &QTimer::timeout, m_awaitTimer.get(), [this] {
                m_awaitingReport = false;
                finish(
                    {{QStringLiteral("op"), QStringLiteral("await-report")}, {QStringLiteral("ok"), false}});
            });
            m_awaitTimer->start(10000);
            return;
        } else {
            answer.insert(QStringLiteral("error"), QStringLiteral("unknown command"));
        }
        finish(answer);
    }

    void runIp(const QStringList& arguments) {
        if (m_ip.isEmpty()) {
            finish({{QStringLiteral("op"), QStringLiteral("ip")},
                    {QStringLiteral("exit"), -1},
                    {QStringLiteral("error"), QStringLiteral("ip is not installed")}});
            return;
        }
        // The process has no parent, so each of the two handlers below frees it with
        // deleteLater(); a plain delete would destroy it while it is still emitting the signal.
        auto* process = new QProcess;
        QObject::connect(process, &QProcess::finished, process, [this, process](int exitCode) {
            const QString output = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
            const QString error = QString::fromUtf8(process->readAllStandardError()).trimmed();
            process->deleteLater();
            finish({{QStringLiteral("op"), QStringLiteral("ip")},
                    {QStringLiteral("exit"), exitCode},
                    {QStringLiteral("output"), output},
                    {QStringLiteral("error"), error}});
        });
        // Only a failed start is answered here, since finished() never follows it. A crash raises
        // both signals, and answering in both would finish the command twice.
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [this, process](QProcess::ProcessError error) {
                             if (error != QProcess::FailedToStart)
                                 return;
                             const QString text = process->errorString();
                             process->deleteLater();
                             finish({{QStringLiteral("op"), QStringLiteral("ip")},
                                     {QStringLiteral("exit"), -1},
                                     {QStringLiteral("error"), text}});
                         });
        process->start(m_ip, arguments);
    }

    QString openTun(const QString& name) {
        // O_CLOEXEC keeps the descriptor out of the ip processes started later, which could
        // otherwise hold the device open.
        const int descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (descriptor < 0)
            return QStringLiteral("/dev/net/tun: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        const QByteArray bytes = name.toUtf8();
        // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always
        // ends in a zero byte; a longer name is cut.
        std::strncpy(request.ifr_name, bytes.constData(), IFNAMSIZ - 1);
        if (::ioctl(descriptor, TUNSETIFF, &request) != 0) {
            // The text is built before close(), which may change errno.
            const QString error =
                QStringLiteral("TUNSETIFF %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(descriptor);
            return error;
        }
        m_tunDevices.push_back(descriptor);
        return {};
    }

    QString m_ip;
    PathMonitor m_witness;
    std::unique_ptr<NetworkAddressDiscovery> m_discovery;
    // Also the context object for the zero timers in finish(), so a pending one is dropped when
    // the notifier is destroyed.
    std::unique_ptr<QSocketNotifier> m_input;
    QByteArray m_pending;
    std::deque<QJsonObject> m_commands;
    bool m_busy = false;
    bool m_awaitingReport = false;
    // m_reports counts the reports received and m_reportsTaken those an await-report has used; the
    // second never exceeds the first.
    int m_reports = 0;
    int m_reportsTaken = 0;
    std::unique_ptr<QTimer> m_awaitTimer;
    std::vector<int> m_tunDevices;
};

} // namespace

int main(int argc, char** argv) {
    // The application has to exist before the Driver, whose notifier and timers need its event
    // loop, and it outlives the Driver because locals are destroyed in reverse order.
    QCoreApplication application(argc, argv);
    Driver driver;
    return application.exec();
}
