/*
 * Runs the real application in a temporary home to check its single-instance lock and what
 * start-up does around it. The tests watch from outside, through the process id in the lock file,
 * the stored settings, the exit code and standard error. A program must be started after its
 * temporary home exists, because it copies the environment when it is constructed. Waiting for the
 * lock file to name a given process is how a test knows that this start has got past the lock.
 */
#include "platform/Paths.h"
#include "support/BackgroundProgram.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Starts with this flag leave the migration marker unset, which lets a test tell whether another
// start has migrated.
const QStringList skipMigration{QStringLiteral("--skip-legacy-sandbox-migration")};

QString lockFile() {
    return Paths::applicationSupport() + QStringLiteral("/Pellaro.lock");
}

// The process id that the lock file names, or -1.
qint64 lockHolder() {
    QFile file(lockFile());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A first line that is not a number leaves ok false, so a half-written or damaged file gives
    // -1 and a polling test simply tries again.
    bool ok = false;
    const qint64 pid = file.readLine().trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

QJsonObject storedDefaults() {
    QFile file(Paths::defaultsFile());
    // A missing file or broken JSON yields an empty object, so this can be polled before the
    // application has written anything.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void writeLegacyPreferences(const QByteArray& json) {
    const QString path = Paths::legacyContainer() + QStringLiteral("/config/Pellaro/defaults.json");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion only leaves this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
}

// The real program, running until the test ends it. It inherits the test's HOME and XDG folders.
class RunningPellaro final {
public:
    explicit RunningPellaro(const QStringList& arguments, const QMap<QString, QString>& extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run without showing windows. The extra entries
        // are inserted afterwards, so they can override this.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (auto entry = extra.begin(); entry != extra.end(); ++entry)
            environment.insert(entry.key(), entry.value());
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PELLARO_BINARY), arguments);
        // The result is not checked here; a program that did not start shows up when the test
        // waits for its lock or its settings.
        m_process.waitForStarted(10000);
    }
    ~RunningPellaro() { kill(); }

    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Ends the process the hard way, leaving its lock file behind as a crash would.
    void kill() {
        // Returning early makes a second call harmless, as happens when a test has ended the
        // program itself and the destructor follows.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        // Waits until the process is really gone, so that the next start finds a dead holder and
        // not a dying one.
        m_process.waitForFinished(10000);
    }
    QByteArray standardError() { return m_process.readAllStandardError(); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

TEST(SingleInstance, StartRunsTheLegacyMigrationUnderTheLock) {
    TestSupport::TemporaryHome home;
    // Must be in place before the program starts, since the migration belongs to start-up.
    writeLegacyPreferences(R"({"retentionDays": 3})");
    RunningPellaro pellaro({});
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return storedDefaults().value(QStringLiteral("didMigrateFromSandboxContainerV1")).toBool();
    })) << pellaro.standardError().toStdString();
    // Once the migration marker is stored, the lock must already name this process.
    EXPECT_EQ(lockHolder(), pellaro.pid());
    EXPECT_EQ(storedDefaults().value(QStringLiteral("retentionDays")), QJsonValue(3));
    EXPECT_TRUE(pellaro.isRunning());
}

TEST(SingleInstance, SecondInstanceExitsBeforeTouchingTheDataAndADeadHoldersLockIsTakenOver) {
    TestSupport::TemporaryHome home;
    RunningPellaro first(skipMigration);
    // The second start may only follow once the first owns the lock, or either of them could win.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lockHolder() == first.pid(); }))
        << first.standardError().toStdString();

    // A second start would migrate this, were it not stopped by the lock first.
    writeLegacyPreferences(R"({"retentionDays": 3})");
    // The sanitizer's summary of its suppressions would add lines of its own.
    const QByteArray leakOptions = qgetenv("LSAN_OPTIONS");
    // The child inherits this variable. An existing value is kept and extended with a colon, so
    // "a=1" becomes "a=1:print_suppressions=0", and it is put back straight after the run.
    qputenv("LSAN_OPTIONS", leakOptions + (leakOptions.isEmpty() ? "" : ":") + "print_suppressions=0");
    const auto second = TestSupport::runProcess(QStringLiteral(PELLARO_BINARY), {});
    qputenv("LSAN_OPTIONS", leakOptions);
    ASSERT_TRUE(second.finished);
    // Finding another instance counts as a normal outcome, so the code is 0, with one line to
    // explain it.
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.standardError.count('\n'), 1) << second.standardError.toStdString();
    EXPECT_TRUE(second.standardError.contains("already running")) << second.standardError.toStdString();
    // The first instance writes its own settings at start; the second migrated nothing over them.
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("didMigrateFromSandboxContainerV1")));
    // The legacy file holds 3 for this key, so its absence shows that the second start copied
    // nothing.
    EXPECT_FALSE(storedDefaults().contains(QStringLiteral("retentionDays")));
    EXPECT_TRUE(first.isRunning());
    EXPECT_EQ(lockHolder(), first.pid());

    first.kill();
    // The takeover below is only tested if the killed process left its lock file behind.
    ASSERT_TRUE(QFileInfo::exists(lockFile()));
    // Started without the skip flag, so it must both take over the lock and carry out the
    // migration that the second start was kept from.
    RunningPellaro third({});
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return lockHolder() == third.pid() &&
               storedDefaults().value(QStringLiteral("didMigrateFromSandboxContainerV1")).toBool();
    })) << third.standardError().toStdString();
    EXPECT_EQ(storedDefaults().value(QStringLiteral("retentionDays")), QJsonValue(3));
}

TEST(SingleInstance, AStartStuckOnTheKeyringEndsAtOnceOnSIGTERMAndReleasesTheLock) {
    TestSupport::TemporaryHome home;
    // A session bus that accepts and never answers: the key read waits for ever, as it does on an
    // unlock prompt nobody answers.
    const QString socket = TestSupport::makeTemporaryFolder() + QStringLiteral("/silent-bus");
    // It ends when its standard input closes, as the test's helpers ask.
    TestSupport::BackgroundProgram bus(QStringLiteral("python3"),
                                       {QStringLiteral("-c"),
                                        QStringLiteral("import os, socket, sys, threading\n"
                                                       "s = socket.socket(socket.AF_UNIX)\n"
                                                       "s.bind(sys.argv[1]); s.listen(8)\n"
                                                       "held = []\n"
                                                       "def serve():\n"
                                                       "    while True: held.append(s.accept())\n"
                                                       "threading.Thread(target=serve, daemon=True).start()\n"
                                                       "print('ready', flush=True)\n"
                                                       "sys.stdin.read()\n"
                                                       "os._exit(0)\n"),
                                        socket});
    // The socket has to be bound before the application looks for its bus, otherwise the
    // connection fails at once instead of hanging.
    ASSERT_FALSE(bus.waitForLine(QStringLiteral("ready")).isEmpty());

    RunningPellaro stuck(
        skipMigration, {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket}});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return lockHolder() == stuck.pid(); }))
        << stuck.standardError().toStdString();
    // Owning the lock comes before the wait on the bus, so the half second gives start-up time to
    // reach it. A program that did not block there would not be caught by the lock check alone.
    TestSupport::spinEventLoop(std::chrono::milliseconds(500));
    ASSERT_TRUE(stuck.isRunning()) << "start-up is waiting on the bus";

    ::kill(pid_t(stuck.pid()), SIGTERM);
    ASSERT_TRUE(stuck.process().waitForFinished(5000));
    // An unhandled SIGTERM would count as a crash exit, so a normal exit with 0 shows that the
    // signal led to an orderly end.
    EXPECT_EQ(stuck.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(stuck.process().exitCode(), 0);
    // Unlike the hard kill, this way of ending must remove the lock file.
    EXPECT_FALSE(QFileInfo::exists(lockFile())) << stuck.standardError().toStdString();
}

TEST(SingleInstance, AnUnreadableLockFileIsNotTakenForARunningInstance) {
    TestSupport::TemporaryHome home;
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::applicationSupport()));
    QFile lock(lockFile());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The bytes are not a process id, so no holder can be read from the file.
    lock.write("\xff\xfe not a lock");
    lock.close();
    const auto result = TestSupport::runProcess(QStringLiteral(PELLARO_BINARY), skipMigration);
    ASSERT_TRUE(result.finished);
    // The code differs from the 0 of a second instance, so a damaged lock is reported as a failure
    // and not as a running program.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains("cannot be read")) << result.standardError.toStdString();
    EXPECT_FALSE(result.standardError.contains("already running"));
}
