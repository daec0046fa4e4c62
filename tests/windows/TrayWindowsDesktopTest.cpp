/*
 * Runs the built program as a process of its own and drives it from outside, by tray clicks, close
 * requests and xdotool input. What the program reads at its start, such as defaults, environment
 * and keychain entries, has to be in place before launch(), and press() works only after it.
 * Windows are found by title and then compared by X window id: the same id after closing and
 * reopening shows that the program kept its window instead of making another.
 */
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/X11.h"
#include "support/BackgroundProgram.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryHome.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "support/X11WindowProbe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

// The real program on the session's X server, its tray item served to a stand-in of a desktop
// panel's tray, whose menu entries it presses as a user would.

using namespace TestSupport;

namespace {

// Returns void because the ASSERT macros leave a function with a bare return; a failure ends this
// helper, not its caller.
void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    ASSERT_TRUE(Paths::writePrivateFileAtomically(Paths::defaultsFile(), QJsonDocument(values).toJson()));
}

class TrayWindowsDesktop : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so without an X connection the tests
    // fail at once instead of timing out one wait after another.
    void SetUp() override { ASSERT_NE(X11::connection(), nullptr); }

    void launch(bool onboarded = true, QJsonObject defaults = {}) {
        if (onboarded)
            defaults.insert(QStringLiteral("hasCompletedOnboardingV1"), true);
        // With no values no file is written at all, which leaves launch(false) a home without
        // stored defaults.
        if (!defaults.isEmpty())
            writeDefaults(defaults);
        tray = std::make_unique<BackgroundProgram>(
            QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-tray-host"));
        // The tray host has to be up before the program starts, so that the program finds a tray
        // to put its item in.
        ASSERT_EQ(tray->waitForLine(QStringLiteral("ready")), "ready");
        program.start(QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_FALSE(tray->waitForLine(QStringLiteral("item "), 0, std::chrono::seconds(30)).isEmpty())
            << program.readAllStandardError().toStdString();
    }

    void TearDown() override {
        program.terminate();
        // Leaves the program up to 20 seconds to end by itself after terminate(); kill() is only
        // for one that is still running then.
        waitUntil([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
        if (program.state() != QProcess::NotRunning)
            program.kill();
        program.waitForFinished(5000);
    }

    void press(const QString& label) {
        // Counted before the click is sent, so that only a new answer matches. With 3 lines
        // already there the search starts at index 3, and the "clicked " line of an earlier press
        // is passed over.
        const qsizetype from = tray->lines().size();
        tray->send(QStringLiteral("click %1").arg(label).toUtf8());
        ASSERT_TRUE(tray->waitForLine(QStringLiteral("clicked "), from).startsWith("clicked"))
            << tray->lines().join(QLatin1Char('\n')).toStdString();
    }

    // The one visible window with the title, once it is mapped and has the keyboard.
    xcb_window_t waitForActiveWindow(const QString& title) {
        xcb_window_t found = 0;
        waitUntil(
            [&] {
                const QList<xcb_window_t> windows = visibleWindowsNamed(title);
                // No window or several with the title both mean "not yet", so a second window of
                // the same name keeps the wait going.
                if (windows.size() != 1)
                    return false;
                found = windows.first();
                return isViewable(found) && X11::activeWindow() == found;
            },
            std::chrono::seconds(20));
        return found;
    }

    // Members are destroyed in reverse order: first the program, then the tray host, and the home
    // last, so the folder outlives the processes that use it.
    TemporaryHome home;
    std::unique_ptr<BackgroundProgram> tray;
    QProcess program;
};

} // namespace

TEST_F(TrayWindowsDesktop, TrayEntriesOpenTheirWindowAndBringTheSameWindowBackAfterItCloses) {
    launch();
    const struct {
        const char* entry;
        const char* title;
    } windows[] = {{"Settings…", "Pellaro Settings"}, {"Transfer…", "Pellaro Transfer"}};
    for (const auto& test : windows) {
        SCOPED_TRACE(test.entry);
        press(QString::fromUtf8(test.entry));
        const xcb_window_t first = waitForActiveWindow(QString::fromUtf8(test.title));
        ASSERT_NE(first, 0u) << program.readAllStandardError().toStdString();

        requestClose(first);
        // The window must be gone before the second press; otherwise the next wait would find the
        // one still open and the comparison of ids would prove nothing.
        ASSERT_TRUE(waitUntil([&] { return visibleWindowsNamed(QString::fromUtf8(test.title)).isEmpty(); }));
        press(QString::fromUtf8(test.entry));
        EXPECT_EQ(waitForActiveWindow(QString::fromUtf8(test.title)), first);
    }
}

TEST_F(TrayWindowsDesktop, AFreshHomeOpensOnboardingAndALaterLaunchBringsTheSameWindowBack) {
    launch(false);
    const QString title = QStringLiteral("Welcome to Pellaro");
    const xcb_window_t first = waitForActiveWindow(title);
    ASSERT_NE(first, 0u) << program.readAllStandardError().toStdString();
    requestClose(first);
    ASSERT_TRUE(waitUntil([&] { return visibleWindowsNamed(title).isEmpty(); }));

    // Runs while the first process still holds the hidden window, and is expected to end by itself
    // with 0. X ids belong to the client that made them, so finding the first id again shows that
    // the running process reopened its own window.
    const ProcessResult second = runProcess(QStringLiteral(PELLARO_BINARY), {});
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_EQ(waitForActiveWindow(title), first);
}

TEST_F(TrayWindowsDesktop, CtrlCommaInAWindowOfOursOpensSettings) {
    launch();
    press(QStringLiteral("Transfer…"));
    // xdotool is given no window and types into whichever has the focus, so the Transfer window
    // must be active before the keys are sent.
    ASSERT_NE(waitForActiveWindow(QStringLiteral("Pellaro Transfer")), 0u);
    ASSERT_EQ(
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+comma")}).exitCode,
        0);
    EXPECT_NE(waitForActiveWindow(QStringLiteral("Pellaro Settings")), 0u);
}

TEST_F(TrayWindowsDesktop, AFileDraggedInFromAnotherApplicationBecomesOneFileMessage) {
    TestRelay relay;
    // Set before launch(), because a child process gets its environment when it starts.
    ScopedEnvironment relayURL("PELLARO_RELAY_URL", relay.baseURL().toString().toUtf8());
    const QString account = QString::fromLatin1(Keychain::syncCodeAccount);
    ASSERT_TRUE(saveKeychainString(QStringLiteral("PO1-AAAAA-BBBBB-CCCCC-DDDDD-EEEEE"), account));
    launch(true, QJsonObject{{QStringLiteral("cloudSyncEnabled"), true}});
    // Waits for the program to join the relay before anything is dropped, as the test later counts
    // the message frames that arrived there.
    ASSERT_TRUE(waitUntil([&] { return !relay.receivedFrames(QStringLiteral("join")).isEmpty(); },
                          std::chrono::seconds(30)));

    press(QStringLiteral("Transfer…"));
    const xcb_window_t transfer = waitForActiveWindow(QStringLiteral("Pellaro Transfer"));
    ASSERT_NE(transfer, 0u);
    const QRect target = rootGeometry(transfer);

    const QString file = home.path() + QStringLiteral("/notes.txt");
    {
        QFile notes(file);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("dragged in over XDND\n");
    }
    BackgroundProgram source(QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-drag-source"), {file});
    const QStringList ready = source.waitForLine(QStringLiteral("ready ")).split(QLatin1Char(' '));
    ASSERT_EQ(ready.size(), 5);
    // The source prints "ready x y width height", and the drag starts at its centre: "ready 100
    // 200 80 40" gives (140, 220).
    const QPoint from(ready[1].toInt() + ready[3].toInt() / 2, ready[2].toInt() + ready[4].toInt() / 2);
    const QPoint to = target.center();
    const auto xdotool = [](const QStringList& arguments) {
        return runProcess(QStringLiteral("xdotool"), arguments).exitCode;
    };
    const auto moveTo = [&](QPoint point) {
        ASSERT_EQ(
            xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())}),
            0);
        // Gives the programs time to handle this motion before the next one comes.
        spinEventLoop(std::chrono::milliseconds(60));
    };
    moveTo(from);
    ASSERT_EQ(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}), 0);
    spinEventLoop(std::chrono::milliseconds(100));
    // The drag starts on the first motion and follows the pointer across to the transfer window.
    for (int step = 1; step <= 10; ++step)
        moveTo(from + (to - from) * step / 10);
    // The loop's tenth step lands exactly on the target's centre; this small extra move gives the
    // window one more motion before the button is released.
    moveTo(to + QPoint(3, 3));
    ASSERT_EQ(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
    EXPECT_FALSE(source.waitForLine(QStringLiteral("dropped ")).isEmpty());

    const QString manifest = Paths::applicationSupport() + QStringLiteral("/Transfer/messages.json");
    QJsonArray entries;
    EXPECT_TRUE(waitUntil(
        [&] {
            QFile read(manifest);
            // The program writes the manifest from another process, so a file that is missing or
            // does not parse yet counts as an empty array and is tried again.
            entries = read.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(read.readAll()).array()
                                                     : QJsonArray();
            return !entries.isEmpty();
        },
        std::chrono::seconds(30)))
        << program.readAllStandardError().toStdString();
    // A drop that was handled twice would show up as a second entry.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().toObject().value(QStringLiteral("fileName")).toString(), "notes.txt");
    EXPECT_EQ(relay.receivedFrames(QStringLiteral("msg")).size(), 1);
    deleteKeychainItem(account);
}
