/*
 * Brings the application's shell up, routes internal notifications to its windows, and takes
 * everything down once. Launch builds the tray item before the observers and the pause state,
 * which both act on it, and leaves the panel to the first turn of the event loop. From then on,
 * notifications, activation and reopen requests choose what to show. Termination undoes this,
 * whether it is reached from aboutToQuit or from the destructor, and a flag turns the later call
 * into a no-op.
 */
#include "shell/AppDelegate.h"

#include "ClipboardAppModel.h"
#include "history/ClipboardNotifications.h"
#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelWindow.h"
#include "shell/ApplicationKeyMonitor.h"
#include "shell/GlobalHotKeyController.h"
#include "shell/ShellNotifications.h"
#include "sync/ClipboardSyncCoordinator.h"
#include "windows/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

// The application delegate's lifecycle: launch, observers, activation, reopen and termination. The
// tray and the application-wide actions are in AppDelegateMenus.cpp, the windows and the panel in
// AppDelegateWindows.cpp.

QString AppDelegate::localized(const char* text) {
    return QCoreApplication::translate("AppDelegate", text);
}

// Defined here because the unique_ptr members point to types that the header only declares.
AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    // Covers a delegate destroyed without aboutToQuit having been emitted; after a normal quit
    // this returns at once.
    applicationWillTerminate();
}

void AppDelegate::applicationWillFinishLaunching() {
    installStatusItem();
}

void AppDelegate::applicationDidFinishLaunching() {
    // Does nothing when the earlier launch step already made the item, and makes it when that step
    // was not run.
    installStatusItem();
    installMainMenu();
    installObservers();

    m_keyMonitor = std::make_unique<ApplicationKeyMonitor>();
    m_keyMonitor->install();
    // A monitor that could not install itself is dropped, so later code needs only the null test
    // to know there is nothing to remove.
    if (!m_keyMonitor->isInstalled())
        m_keyMonitor.reset();

    ClipboardAppModel& model = ClipboardAppModel::shared();
    model.hotKey().registerHotKey();
    // The model applied its stored pause state before we were listening.
    updatePauseMenuItem(model.isPaused());

    const QPointer<AppDelegate> self(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
        if (self && state == Qt::ApplicationActive)
            self->applicationDidBecomeActive();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [self] {
        if (self)
            self->applicationWillTerminate();
    });

    // The panel exists before its first show, out of sight.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->makeHistoryWindow();
        self->configureHistoryWindow();
        // Read before the panel is hidden and used after it, so onboarding opens last, with the
        // panel already out of the way.
        const bool onboardingPending = ClipboardAppModel::shared().showingOnboarding();
        self->hideHistoryPanel(false);
        if (onboardingPending)
            self->showOnboarding();
    });
}

void AppDelegate::installObservers() {
    NotificationCenter* center = NotificationCenter::defaultCenter();
    const QPointer<AppDelegate> self(this);
    // The centre delivers each post in a later turn of the event loop, and only while we exist.
    const auto observe = [&](std::optional<NotificationCenter::Token>& field, const QString& name,
                             void (AppDelegate::*body)()) {
        field = center->addObserver(name, this, [self, body](const QVariant&) {
            if (self)
                (self.data()->*body)();
        });
    };
    m_captureObserver =
        center->addObserver(NotificationName::captureStateChanged, this, [self](const QVariant& object) {
            // A post that carries anything but a bool counts as not paused, so the menu then
            // offers to pause.
            const bool isPaused = object.typeId() == QMetaType::Bool && object.toBool();
            if (self)
                self->updatePauseMenuItem(isPaused);
        });
    observe(m_showObserver, NotificationName::showHistory, &AppDelegate::showHistoryPanel);
    m_hideObserver = center->addObserver(NotificationName::hideHistory, this, [self](const QVariant&) {
        if (self)
            self->hideHistoryPanel(true);
    });
    observe(m_settingsObserver, NotificationName::showSettings, &AppDelegate::showSettings);
    observe(m_transferObserver, NotificationName::showTransfer, &AppDelegate::showTransfer);
    m_onboardingObserver =
        center->addObserver(NotificationName::onboardingCompleted, this, [self](const QVariant&) {
            if (!self)
                return;
            // The onboarding window may never have been made, so its controller is tested; the
            // panel is shown either way.
            if (self->m_onboardingWindowController)
                self->m_onboardingWindowController->close();
            self->showHistoryPanel();
        });
    observe(m_accessibilityPermissionObserver, NotificationName::showAccessibilityPermission,
            &AppDelegate::showAccessibilityPermission);
}

void AppDelegate::applicationDidBecomeActive() {
    ClipboardAppModel::shared().refreshAccessibility();
}

// For example, with no window visible and onboarding still pending, a second launch brings up
// onboarding and not the panel.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows)
        return true;
    if (ClipboardAppModel::shared().showingOnboarding())
        showOnboarding();
    else
        showHistoryPanel();
    return true;
}

void AppDelegate::handleReopen() {
    applicationShouldHandleReopen(hasVisibleWindows());
}

// Controllers may still be null before their first show, and a hidden window does not count: a
// panel that exists but is out of sight still lets a reopen show it.
bool AppDelegate::hasVisibleWindows() const {
    if (m_historyWindowController && m_historyWindowController->window()->isVisible())
        return true;
    for (const auto* controller : {m_transferWindowController.get(), m_settingsWindowController.get(),
                                   m_onboardingWindowController.get()}) {
        if (controller && controller->window()->isVisible())
            return true;
    }
    return false;
}

void AppDelegate::applicationWillTerminate() {
    if (m_hasTerminated)
        return;
    // Set before any of the teardown, so a call that arrives while it is running returns at the
    // top.
    m_hasTerminated = true;
    // First: it withdraws the LAN advertisement while the relay is joined and stops address monitoring
    // and the LAN server.
    if (ClipboardAppModel* model = ClipboardAppModel::sharedIfAlive())
        model->sync().shutdown();

    NotificationCenter* center = NotificationCenter::defaultCenter();
    for (auto* field : {&m_captureObserver, &m_showObserver, &m_hideObserver, &m_settingsObserver,
                        &m_transferObserver, &m_onboardingObserver, &m_accessibilityPermissionObserver}) {
        // The centre is tested because it can be null here; the token is cleared in either case.
        if (*field && center)
            center->removeObserver(**field);
        field->reset();
    }
    if (m_keyMonitor)
        m_keyMonitor->remove();
    m_keyMonitor.reset();

    // The windows go after the observers, whose handlers show and close them.
    m_historyWindowController.reset();
    m_transferWindowController.reset();
    m_settingsWindowController.reset();
    m_onboardingWindowController.reset();

    // The tray item goes before its menu because setContextMenu() does not take ownership and the
    // item still points at it. The pause item belongs to the menu, so its pointer is cleared
    // before the menu is deleted; updatePauseMenuItem() then finds null and returns.
    m_statusItem.reset();
    m_pauseMenuItem = nullptr;
    m_statusMenu.reset();
}

bool AppDelegate::isKeyMonitorInstalled() const {
    return m_keyMonitor && m_keyMonitor->isInstalled();
}
