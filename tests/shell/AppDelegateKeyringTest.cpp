/*
 * Drives the application delegate through launch, menu, notifications, shortcuts, reopening and
 * termination inside the test process, and checks the windows, tray item and model state that
 * result. Each test builds a Shell, which stores defaults, launches the delegate around a real
 * model and waits for the panel, so test bodies start with an application already up. Requests
 * then come as direct calls, triggered actions or posts to the shared NotificationCenter. Posts
 * are followed by waitUntil before their result is read, or by a short spin where nothing should
 * happen.
 */
#include "ClipboardAppModel.h"
#include "history/ClipboardNotifications.h"
#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "shell/AppDelegate.h"
#include "shell/ShellNotifications.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "windows/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// The delegate over a real model in a home of each test's own, on the offscreen platform.

using TestSupport::waitUntil;

namespace {

// ASSERT_TRUE returns from the function it stands in and needs that function to be void, so these
// checks could not stand directly in Shell's constructor. A failure ends only this helper: the
// test is marked failed, but the caller goes on.
void writeDefaults(const QJsonObject& values) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(Paths::configFolder()));
    ASSERT_TRUE(Paths::writePrivateFileAtomically(Paths::defaultsFile(), QJsonDocument(values).toJson()));
}

const QJsonObject onboarded{{QStringLiteral("hasCompletedOnboardingV1"), true}};

// One launched application per test. Members are built in order of declaration, so the temporary
// home exists before the constructor body writes the defaults, and they are destroyed in reverse,
// so the home outlives the delegate and the model.
class Shell {
public:
    // Keeps the launch order: the defaults are on disk before the delegate or the model starts,
    // and the model exists before applicationDidFinishLaunching(). Holding the model by pointer
    // lets it be created between the two delegate calls, after the body has begun.
    explicit Shell(const QJsonObject& defaults = onboarded) {
        writeDefaults(defaults);
        delegate.applicationWillFinishLaunching();
        model = std::make_unique<ClipboardAppModel>(QStringList{QStringLiteral("pellaro")});
        delegate.applicationDidFinishLaunching();
        // The panel is prepared in the turn after launch.
        EXPECT_TRUE(waitUntil([&] { return delegate.historyWindowController() != nullptr; }));
    }
    // Terminates the delegate while the model is still alive. Left to member destruction alone,
    // the model would go first, under a delegate that had not been terminated.
    ~Shell() {
        delegate.applicationWillTerminate();
        model.reset();
    }

    // Usable only from the end of the constructor until applicationWillTerminate(), which leaves
    // the controller null.
    HistoryPanelWindow* panel() const { return delegate.historyWindowController()->window(); }
    // The panel is already visible while it slides in, so visibility alone would be true too
    // early; a zero offset marks the end of the slide.
    bool panelIsUp() const { return panel()->isVisible() && panel()->slideOffset() == 0; }

    TestSupport::TemporaryHome home;
    AppDelegate delegate;
    std::unique_ptr<ClipboardAppModel> model;
};

bool isVisible(const WindowController* controller) {
    return controller && controller->window()->isVisible();
}

} // namespace

TEST(AppDelegate, TrayMenuHasItsItemsAndThePauseItemFollowsTheCaptureState) {
    Shell shell;
    AppDelegate& delegate = shell.delegate;
    ASSERT_NE(delegate.statusItem(), nullptr);
    QSystemTrayIcon* statusItem = delegate.statusItem();
    EXPECT_FALSE(statusItem->icon().isNull());
    EXPECT_EQ(statusItem->toolTip(), QStringLiteral("Pellaro Clipboard"));
    EXPECT_EQ(statusItem->contextMenu(), delegate.statusMenu());
    // Installing again, as launch does, keeps the one item.
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(delegate.statusItem(), statusItem);

    struct Item {
        QString title;
        QKeySequence shortcut;
    };
    // Position matters as much as content. Separators, written here with an empty title, take an
    // index of their own, so the items sit at 0, 1, 2, 4 and 6. The triggers further down rely on
    // this: actions[4] is Settings, after the separator at 3.
    const std::vector<Item> expected{
        // The hot key is written as the user knows it, never as Qt's "Meta+Shift+V".
        {QStringLiteral("Show Clipboard\tShift+Super+V"), QKeySequence()},
        {QStringLiteral("Transfer…"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_T)},
        {QStringLiteral("Pause Capture"), QKeySequence()},
        {QString(), QKeySequence()},
        {QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {QString(), QKeySequence()},
        {QStringLiteral("Quit Pellaro"), QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    const QList<QAction*> actions = delegate.statusMenu()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(actions[index]->isSeparator(), expected[index].title.isEmpty());
        EXPECT_EQ(actions[index]->text(), expected[index].title);
        EXPECT_EQ(actions[index]->shortcut(), expected[index].shortcut);
        EXPECT_TRUE(actions[index]->isEnabled());
    }
    QAction* pause = delegate.pauseMenuItem();
    ASSERT_EQ(pause, actions[2]);
    EXPECT_FALSE(pause->isChecked());

    // The item follows the announcements alone, whatever their object.
    NotificationCenter* center = NotificationCenter::defaultCenter();
    center->post(NotificationName::captureStateChanged, true);
    ASSERT_TRUE(waitUntil([&] { return pause->isChecked(); }));
    EXPECT_EQ(pause->text(), QStringLiteral("Resume Capture"));
    // A payload that is not a bool counts as not paused, so the text "yes" clears the check that
    // the true above had set.
    center->post(NotificationName::captureStateChanged, QStringLiteral("yes"));
    ASSERT_TRUE(waitUntil([&] { return !pause->isChecked(); }));
    EXPECT_EQ(pause->text(), QStringLiteral("Pause Capture"));

    // Choosing the item pauses through the model, which announces the new state back.
    pause->trigger();
    // The click itself must not leave the item checked. The mark follows once the model's
    // announcement has been delivered, hence the wait for both states below.
    EXPECT_FALSE(pause->isChecked());
    ASSERT_TRUE(waitUntil([&] { return shell.model->isPaused() && pause->isChecked(); }));
    EXPECT_EQ(pause->text(), QStringLiteral("Resume Capture"));
    pause->trigger();
    ASSERT_TRUE(waitUntil([&] { return !shell.model->isPaused() && !pause->isChecked(); }));

    // The other items open their windows.
    actions[4]->trigger();
    EXPECT_TRUE(isVisible(delegate.settingsWindowController()));
    actions[1]->trigger();
    EXPECT_TRUE(isVisible(delegate.transferWindowController()));
    actions[0]->trigger();
    EXPECT_TRUE(shell.panel()->isVisible());
}

TEST(AppDelegate, APauseStoredBeforeLaunchShowsOnTheItemAtOnce) {
    // An object passed here replaces the default one whole and is not merged with it, so the
    // onboarding key has to be repeated or the launch would count onboarding as pending.
    Shell shell(QJsonObject{{QStringLiteral("hasCompletedOnboardingV1"), true},
                            {QStringLiteral("isCapturePaused"), true}});
    EXPECT_TRUE(shell.delegate.pauseMenuItem()->isChecked());
    EXPECT_EQ(shell.delegate.pauseMenuItem()->text(), QStringLiteral("Resume Capture"));
}

// Empty defaults leave onboarding pending in the first shell. The inner scope terminates that
// shell and removes its home before the second one launches with onboarding done.
TEST(AppDelegate, LaunchPreparesTheHiddenPanelAndShowsOnboardingWhilePending) {
    {
        Shell shell(QJsonObject{});
        EXPECT_TRUE(shell.delegate.isKeyMonitorInstalled());
        EXPECT_FALSE(shell.panel()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return isVisible(shell.delegate.onboardingWindowController()); }));
        EXPECT_EQ(shell.delegate.onboardingWindowController()->window()->windowTitle(),
                  QStringLiteral("Welcome to Pellaro"));
        EXPECT_EQ(shell.delegate.settingsWindowController(), nullptr);
        EXPECT_EQ(shell.delegate.transferWindowController(), nullptr);

        // Moved away, the onboarding window comes back centred at its next show.
        QWidget* onboarding = shell.delegate.onboardingWindowController()->window();
        onboarding->move(onboarding->pos() + QPoint(40, 30));
        shell.delegate.showOnboarding();
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // From a centred start the move puts the centres 40 + 30 = 70 apart by Manhattan length,
        // far over the limit if the window were not centred again. The 2 leaves room for integer
        // rounding.
        EXPECT_LE((onboarding->frameGeometry().center() - screenCentre).manhattanLength(), 2);

        // Completing onboarding closes its window and brings the panel up.
        shell.model->completeOnboarding();
        ASSERT_TRUE(waitUntil([&] { return shell.panelIsUp(); }));
        EXPECT_FALSE(isVisible(shell.delegate.onboardingWindowController()));
    }
    Shell shell;
    // An absence cannot be waited for, so the loop runs for 50 ms to give an unwanted onboarding
    // window time to appear before the checks.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(shell.delegate.onboardingWindowController(), nullptr);
    EXPECT_FALSE(shell.panel()->isVisible());
}

TEST(AppDelegate, ReopenShowsOnboardingOrThePanelOnlyWithoutVisibleWindows) {
    Shell pending(QJsonObject{});
    AppDelegate& delegate = pending.delegate;
    ASSERT_TRUE(waitUntil([&] { return isVisible(delegate.onboardingWindowController()); }));
    delegate.onboardingWindowController()->close();
    EXPECT_FALSE(delegate.hasVisibleWindows());
    delegate.handleReopen();
    EXPECT_TRUE(isVisible(delegate.onboardingWindowController()));
    EXPECT_FALSE(pending.panel()->isVisible());

    // With a window up, reopening changes nothing and still answers true.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    delegate.handleReopen();
    EXPECT_FALSE(pending.panel()->isVisible());

    pending.model->completeOnboarding();
    ASSERT_TRUE(waitUntil([&] { return pending.panelIsUp(); }));
    // With false the panel goes at once: the next line expects no visible window without waiting
    // for a slide.
    delegate.hideHistoryPanel(false);
    EXPECT_FALSE(delegate.hasVisibleWindows());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(pending.panel()->isVisible());
}

TEST(AppDelegate, NotificationsOpenTheirWindowsAndThePanelOnlyEverHides) {
    Shell shell;
    AppDelegate& delegate = shell.delegate;
    NotificationCenter* center = NotificationCenter::defaultCenter();

    center->post(NotificationName::showSettings);
    center->post(NotificationName::showTransfer);
    // Waiting for the window requested last is enough, as the test counts on delivery in the order
    // of posting: settings must be up by then.
    ASSERT_TRUE(waitUntil([&] { return isVisible(delegate.transferWindowController()); }));
    ASSERT_TRUE(isVisible(delegate.settingsWindowController()));
    EXPECT_EQ(delegate.settingsWindowController()->window()->windowTitle(),
              QStringLiteral("Pellaro Settings"));
    QWidget* transfer = delegate.transferWindowController()->window();
    // Closing a window leaves the application running; choosing it again brings back the same one.
    delegate.transferWindowController()->close();
    delegate.showTransferWindow();
    EXPECT_EQ(delegate.transferWindowController()->window(), transfer);
    EXPECT_TRUE(transfer->isVisible());

    center->post(NotificationName::showHistory);
    ASSERT_TRUE(waitUntil([&] { return shell.panelIsUp(); }));
    // A close request is refused and turns into the animated hide.
    EXPECT_FALSE(shell.panel()->close());
    EXPECT_TRUE(delegate.isHidingPanel());
    ASSERT_TRUE(waitUntil([&] { return !shell.panel()->isVisible(); }));

    delegate.showClipboard();
    ASSERT_TRUE(waitUntil([&] { return shell.panelIsUp(); }));
    center->post(NotificationName::hideHistory);
    ASSERT_TRUE(waitUntil([&] { return !shell.panel()->isVisible(); }));
    EXPECT_FALSE(delegate.isHidingPanel());
}

TEST(AppDelegate, ApplicationShortcutsWorkFromEveryWindowOfOurs) {
    Shell shell;
    AppDelegate& delegate = shell.delegate;
    QStringList titles;
    for (const QAction* action : delegate.applicationActions())
        titles.append(action->text() + QLatin1Char(' ') + action->shortcut().toString());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Settings… Ctrl+,"), QStringLiteral("Hide Pellaro Ctrl+H"),
                                   QStringLiteral("Quit Pellaro Ctrl+Q")}));

    delegate.showTransfer();
    QWidget* transfer = delegate.transferWindowController()->window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(transfer));
    QTest::keyClick(transfer, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(isVisible(delegate.settingsWindowController()));

    delegate.showHistoryPanel();
    ASSERT_TRUE(waitUntil([&] { return shell.panelIsUp(); }));
    QWidget* settings = delegate.settingsWindowController()->window();
    // Either window may hold the focus once the panel is up. The wait also ensures that
    // activeWindow() is not null when the key is sent to it.
    ASSERT_TRUE(waitUntil([&] { return settings->isActiveWindow() || shell.panel()->isActiveWindow(); }));
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(delegate.hasVisibleWindows());
}

// The alert blocks in its own modal loop, so the test cannot answer it in sequence. A timer
// started before the request keeps firing inside that loop and calls answer until it has found the
// alert and dealt with it.
TEST(AppDelegate, AccessibilityAlertRunsOnceAtATimeAndEndsTheRequest) {
    Shell shell;
    AppDelegate& delegate = shell.delegate;
    shell.model->setNeedsAccessibilityPermission(true);
    delegate.showHistoryPanel();
    ASSERT_TRUE(waitUntil([&] { return shell.panelIsUp(); }));

    int alertsSeen = 0;
    QString text;
    // Starts with the failing value, so the later check passes only if answer ran and found the
    // panel hidden.
    bool panelVisibleDuringAlert = true;
    // Runs inside the alert's modal loop: a second request is ignored, then "Not Now" is chosen.
    const auto answer = [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert) {
            return false;
        }
        ++alertsSeen;
        text = alert->text() + QLatin1Char('|') + alert->informativeText();
        panelVisibleDuringAlert = shell.panel()->isVisible();
        NotificationCenter::defaultCenter()->post(NotificationName::showAccessibilityPermission);
        // Lets the second request be delivered while the alert is still up. A second visible box
        // would then raise the count from 1 to 2 in the loop below.
        TestSupport::spinEventLoop(std::chrono::milliseconds(50));
        const auto boxes = QApplication::topLevelWidgets();
        for (QWidget* widget : boxes) {
            if (widget != alert && qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++alertsSeen;
        }
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text() == QStringLiteral("Not Now"))
                button->click();
        }
        return true;
    };
    QTimer poll;
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!answered)
            answered = answer();
    });
    poll.start(10);
    NotificationCenter::defaultCenter()->post(NotificationName::showAccessibilityPermission);
    // The click only ends the modal loop; the delegate's own state has to clear as well, so both
    // are awaited before the results are read.
    ASSERT_TRUE(waitUntil([&] { return answered && !delegate.isShowingAccessibilityPermission(); }));
    EXPECT_EQ(alertsSeen, 1);
    EXPECT_FALSE(panelVisibleDuringAlert);
    EXPECT_EQ(text,
              QStringLiteral("Allow Pellaro to Paste|The clip was copied. Accessibility permission is only "
                             "needed when Pellaro presses Ctrl-V for you."));
    EXPECT_FALSE(shell.model->needsAccessibilityPermission());
}

// Shell's destructor calls applicationWillTerminate() once more, so the delegate has to bear a
// second call after everything has been dropped.
TEST(AppDelegate, TerminationDropsTheTrayWindowsObserversAndKeyMonitor) {
    Shell shell;
    AppDelegate& delegate = shell.delegate;
    // Opened first so that a null settings controller below means dropped, not never created.
    delegate.showSettings();
    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.statusItem(), nullptr);
    EXPECT_EQ(delegate.pauseMenuItem(), nullptr);
    EXPECT_EQ(delegate.historyWindowController(), nullptr);
    EXPECT_EQ(delegate.settingsWindowController(), nullptr);
    EXPECT_FALSE(delegate.isKeyMonitorInstalled());
    // The transfer window was not opened in this test, so a controller appearing now would mean
    // that an observer had outlived termination.
    NotificationCenter::defaultCenter()->post(NotificationName::showTransfer);
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate.transferWindowController(), nullptr);
}
