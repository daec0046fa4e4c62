#include "ClipboardAppModel.h"
#include "panel/ClipboardHistoryView.h"
#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/Paths.h"
#include "platform/X11.h"
#include "shell/AppDelegate.h"
#include "shell/GlobalHotKeyController.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "support/X11WindowProbe.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

// The shell on the session's X server with its window manager: what the window manager makes of the
// panel, and the real program's reopen and termination.

using namespace TestSupport;

namespace {

void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    ASSERT_TRUE(Paths::writePrivateFileAtomically(Paths::defaultsFile(), QJsonDocument(values).toJson()));
}

const QJsonObject onboarded{{QStringLiteral("hasCompletedOnboardingV1"), true}};

TestSupport::ProcessResult xdotool(const QStringList& arguments) {
    return TestSupport::runProcess(QStringLiteral("xdotool"), arguments);
}

// The shell launched as main() launches it, over a home of the test's own with onboarding done.
struct LaunchedShell {
    TestSupport::TemporaryHome home;
    bool prepared = (writeDefaults(onboarded), true);
    AppDelegate delegate;
    bool launching = (delegate.applicationWillFinishLaunching(), true);
    ClipboardAppModel model{QStringList{QStringLiteral("pellaro")}};
    bool launched = (delegate.applicationDidFinishLaunching(), true);

    ~LaunchedShell() { delegate.applicationWillTerminate(); }
};

} // namespace

TEST(AppDelegateDesktop, HotKeySlidesTheRealPanelUpAtTheBottomAboveOthersWithTheKeyboard) {
    ASSERT_NE(X11::connection(), nullptr);
    LaunchedShell shell;
    AppDelegate& delegate = shell.delegate;
    ASSERT_TRUE(shell.model.hotKey().isRegistered());
    ASSERT_TRUE(waitUntil([&] { return delegate.historyWindowController() != nullptr; }));

    // Another window has the keyboard first.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.setGeometry(100, 100, 400, 300);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));
    // The pointer picks the screen.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("400")}).exitCode,
              0);

    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("shift+super+v")}).exitCode, 0);
    HistoryPanelWindow* panel = delegate.historyWindowController()->window();
    const auto id = static_cast<xcb_window_t>(panel->winId());
    ASSERT_TRUE(waitUntil([&] { return isViewable(id) && panel->slideOffset() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return X11::activeWindow() == id && panel->isActiveWindow(); }))
        << "active window " << X11::activeWindow() << ", panel " << id;

    const QRect visible = screen->availableGeometry();
    const QRect frame = rootGeometry(id);
    EXPECT_EQ(frame.y() + frame.height(), visible.y() + visible.height());
    EXPECT_EQ(frame.height(), 310);
    EXPECT_EQ(frame.x(), visible.x() + 18);
    EXPECT_EQ(frame.width(), visible.width() - 36);

    const QList<quint32> states = propertyValues(id, "_NET_WM_STATE");
    EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_SKIP_PAGER")));
    EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_ABOVE")));
    EXPECT_EQ(propertyValues(id, "_NET_WM_DESKTOP"), QList<quint32>{0xFFFFFFFF});

    // Clicking into another window slides the panel away; the next hot key brings it back with its
    // hints, which the window manager dropped when it was withdrawn.
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !isViewable(id); }));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("shift+super+v")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return isViewable(id) && X11::activeWindow() == id; }));
    EXPECT_TRUE(propertyValues(id, "_NET_WM_STATE").contains(X11::atom("_NET_WM_STATE_SKIP_TASKBAR")));
}

// The panel's alert belongs to it: above it while both are up, gone when focus moves from either to
// another application, and back at the next show while its message is still set.
TEST(AppDelegateDesktop, ThePanelsAlertStaysAboveItAndComesAndGoesWithIt) {
    LaunchedShell shell;
    AppDelegate& delegate = shell.delegate;
    ClipboardAppModel& model = shell.model;
    ASSERT_TRUE(waitUntil([&] { return delegate.historyWindowController() != nullptr; }));
    HistoryPanelWindow* panel = delegate.historyWindowController()->window();
    auto* view = qobject_cast<ClipboardHistoryView*>(panel->contentView());
    ASSERT_NE(view, nullptr);
    const auto panelId = static_cast<xcb_window_t>(panel->winId());
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.setGeometry(100, 100, 400, 300);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));

    const auto alertUp = [&] { return view->alert() && view->alert()->isVisible(); };
    delegate.showHistoryPanel();
    ASSERT_TRUE(waitUntil([&] { return isViewable(panelId) && panel->isActiveWindow(); }));
    model.setAlertMessage(QStringLiteral("Pellaro could not copy this item to the clipboard."));
    ASSERT_TRUE(waitUntil([&] { return alertUp() && view->alert()->isActiveWindow(); }));
    const auto alertId = static_cast<xcb_window_t>(view->alert()->winId());
    EXPECT_TRUE(view->alert()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(waitUntil(
        [&] { return propertyValues(alertId, "_NET_WM_STATE").contains(X11::atom("_NET_WM_STATE_ABOVE")); }));

    // Another application takes the keyboard from the alert: both go.
    ASSERT_EQ(xdotool({QStringLiteral("windowactivate"), QString::number(other.winId())}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible() && !alertUp(); }));
    EXPECT_TRUE(model.alertMessage().has_value());

    // Escape in the alert hides the panel, and the alert with it: nothing stays modal to a hidden
    // window.
    delegate.showHistoryPanel();
    ASSERT_TRUE(
        waitUntil([&] { return panel->isVisible() && alertUp() && view->alert()->isActiveWindow(); }));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible() && !alertUp(); }));

    // The next show brings the alert back while its message is set; its button ends it, and the
    // panel still goes when another application takes the keyboard.
    if (!model.alertMessage())
        model.setAlertMessage(QStringLiteral("Pellaro could not copy this item to the clipboard."));
    delegate.showHistoryPanel();
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && alertUp(); }));
    ASSERT_TRUE(waitUntil([&] { return view->alert()->isActiveWindow(); }));
    view->alert()->buttons().value(0)->click();
    EXPECT_FALSE(model.alertMessage().has_value());
    ASSERT_TRUE(waitUntil([&] { return panel->isActiveWindow(); }))
        << "panel visible " << panel->isVisible() << ", active " << X11::activeWindow() << ", panel "
        << panelId;
    ASSERT_EQ(xdotool({QStringLiteral("windowactivate"), QString::number(other.winId())}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
}

TEST(AppDelegateDesktop, ALaterLaunchForwardsReopenAndSigtermEndsTheFirstWithStatusZero) {
    TestSupport::TemporaryHome home;
    writeDefaults(onboarded);
    QProcess first;
    first.start(QStringLiteral(PELLARO_BINARY), {QStringLiteral("--skip-legacy-sandbox-migration")});
    ASSERT_TRUE(first.waitForStarted(10000));
    const auto panelWindows = [] {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Pellaro Clipboard$")});
        return found.standardOutput.trimmed();
    };
    // Up and listening: the socket exists once the lock is held.
    const QString socket = Paths::privateTemporary() + QStringLiteral("/instance.socket");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(socket); }, std::chrono::seconds(30)))
        << first.readAllStandardError().toStdString();
    TestSupport::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_TRUE(panelWindows().isEmpty());

    const auto second = TestSupport::runProcess(QStringLiteral(PELLARO_BINARY), {});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_TRUE(second.standardError.contains("already running")) << second.standardError.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !panelWindows().isEmpty(); }))
        << first.readAllStandardError().toStdString();

    first.terminate();
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
}
