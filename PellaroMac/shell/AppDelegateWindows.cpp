/*
 * Creates the history panel, settings, transfer and onboarding windows on first request and keeps
 * their controllers in members, so later requests reuse them. Showing the panel creates it if
 * needed, wires its handlers, then shows it; the last two steps need the controller from the
 * first. Closing the panel and losing the keyboard both end in hideHistoryPanel, which keeps the
 * controller. The permission alert is built anew each time and runs modally, guarded by a member
 * flag.
 */
#include "shell/AppDelegate.h"

#include "ClipboardAppModel.h"
#include "panel/ClipboardHistoryView.h"
#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelGeometry.h"
#include "panel/HistoryPanelWindow.h"
#include "shell/GlobalHotKeyController.h"
#include "windows/ApplicationWindows.h"
#include "windows/WindowController.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

// The application delegate's windows: the history panel's presentation, the settings, transfer and
// onboarding windows, and the alert about automatic paste.

HistoryPanelWindow* AppDelegate::makeHistoryWindow() {
    if (!m_historyWindowController) {
        m_historyWindowController = std::make_unique<HistoryPanelController>();
        m_historyWindowController->setContentView(new ClipboardHistoryView(ClipboardAppModel::shared()));
        adoptApplicationActions(m_historyWindowController->window());
    }
    return m_historyWindowController->window();
}

void AppDelegate::configureHistoryWindow() {
    if (!m_historyWindowController)
        return;
    HistoryPanelWindow* window = m_historyWindowController->window();
    const QPointer<AppDelegate> self(this);
    // The window may call these handlers after the delegate is gone, hence the weak pointer;
    // without a delegate nothing objects to the close.
    window->shouldCloseHandler = [self, window] { return self ? self->windowShouldClose(window) : true; };
    window->onResignKey = [self, window] {
        if (self)
            self->windowDidResignKey(window);
    };
    m_historyWindowController->configure();
}

QRectF AppDelegate::panelFrame(const QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return HistoryPanelGeometry::panelFrame(HistoryPanelGeometry::visibleFrameOf(screen));
}

std::optional<quint32> AppDelegate::unusedHotKeyPressTime() {
    const std::optional<quint32> pressTime = ClipboardAppModel::shared().hotKey().lastPressTime();
    // Each press time is handed out once. After a press at 5000, the first show gets 5000 and
    // stores it; a second show without a new press finds the same value and gets none, so an old
    // time never passes for a fresh user action.
    if (!pressTime || pressTime == m_usedHotKeyPressTime)
        return std::nullopt;
    m_usedHotKeyPressTime = pressTime;
    return pressTime;
}

void AppDelegate::showHistoryPanel() {
    makeHistoryWindow();
    configureHistoryWindow();
    // Worked out at each show, so the panel follows the mouse from screen to screen.
    const QRectF target = panelFrame(HistoryPanelGeometry::screenUnderMouse());
    m_historyWindowController->show(target, unusedHotKeyPressTime());
}

void AppDelegate::hideHistoryPanel(bool animated) {
    if (m_historyWindowController)
        m_historyWindowController->hide(animated);
}

bool AppDelegate::isHidingPanel() const {
    return m_historyWindowController && m_historyWindowController->isHidingPanel();
}

bool AppDelegate::windowShouldClose(QWidget* window) {
    // Refusing the close and hiding instead keeps the panel's window and content for the next
    // show.
    if (m_historyWindowController && window == m_historyWindowController->window()) {
        hideHistoryPanel(true);
        return false;
    }
    return true;
}

void AppDelegate::windowDidResignKey(QWidget* window) {
    if (m_historyWindowController && window == m_historyWindowController->window())
        hideHistoryPanel(true);
}

// The controller is taken by reference so that the new one lands in the caller's member. An empty
// member is thus what triggers make, and the application's actions are adopted once per
// controller.
void AppDelegate::showWindow(std::unique_ptr<WindowController>& controller,
                             std::unique_ptr<WindowController> (*make)(), bool centerAtEveryShow) {
    if (!controller) {
        controller = make();
        adoptApplicationActions(controller->window());
    }
    // Centred before it is shown, so the window does not appear in one place and then jump.
    if (centerAtEveryShow)
        centerWindow(controller->window());
    controller->showWindow();
}

void AppDelegate::showSettings() {
    showWindow(m_settingsWindowController, ApplicationWindows::makeSettingsWindowController, false);
}

void AppDelegate::showTransfer() {
    showWindow(m_transferWindowController, ApplicationWindows::makeTransferWindowController, false);
}

void AppDelegate::showOnboarding() {
    showWindow(m_onboardingWindowController, ApplicationWindows::makeOnboardingWindowController, true);
}

std::unique_ptr<QMessageBox> AppDelegate::makeAccessibilityAlert() const {
    auto alert = std::make_unique<QMessageBox>();
    alert->setIcon(QMessageBox::Information);
    // Without an application icon, the information icon set above stays.
    if (!QApplication::windowIcon().isNull())
        alert->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    alert->setWindowTitle(accessibleName);
    alert->setText(localized(Texts::accessibilityTitle));
    alert->setInformativeText(localized(Texts::accessibilityText));
    // The role, not the button, carries the answer: showAccessibilityPermission goes on to the
    // settings only for AcceptRole.
    QPushButton* open = alert->addButton(localized(Texts::openSettings), QMessageBox::AcceptRole);
    alert->addButton(localized(Texts::notNow), QMessageBox::RejectRole);
    alert->setDefaultButton(open);
    // Above other windows on every desktop, as the panel it replaces was.
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    return alert;
}

void AppDelegate::showAccessibilityPermission() {
    // The alert's modal loop keeps serving events, so a second request can arrive while the first
    // is still open; it is dropped here.
    if (m_isShowingAccessibilityPermission)
        return;
    m_isShowingAccessibilityPermission = true;
    QScreen* screen = HistoryPanelGeometry::screenUnderMouse();
    hideHistoryPanel(false);

    const std::unique_ptr<QMessageBox> alert = makeAccessibilityAlert();
    // Centring needs the final size, which the box only has once its texts and buttons are laid
    // out.
    alert->adjustSize();
    centerWindow(alert.get(), screen);
    const QPointer<AppDelegate> self(this);
    alert->exec();
    // The modal loop kept serving events; we may be gone.
    if (!self)
        return;
    const bool openSettings = alert->buttonRole(alert->clickedButton()) == QMessageBox::AcceptRole;
    ClipboardAppModel& model = ClipboardAppModel::shared();
    // Both flags are cleared before the request, so a need for permission raised by it would not
    // be turned away as already showing.
    model.setNeedsAccessibilityPermission(false);
    m_isShowingAccessibilityPermission = false;
    if (openSettings)
        model.requestAccessibilityPermission();
}
