#pragma once

#include "platform/NotificationCenter.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class ApplicationKeyMonitor;
class HistoryPanelController;
class HistoryPanelWindow;
class QAction;
class QMenu;
class QMessageBox;
class QScreen;
class QSystemTrayIcon;
class QWidget;
class WindowController;

// The application's shell: the tray item and its menu, the application-wide shortcuts, the observers
// of the internal notifications, the key monitor, the four windows and the history panel's
// presentation, reopening and termination. One per process, made by main() before the model; it
// reaches the model through ClipboardAppModel::shared() from launch on.
//
// Lifecycle as main() drives it: applicationWillFinishLaunching() once the application object exists,
// applicationDidFinishLaunching() once the model does, then the event loop; termination runs when the
// application is about to quit, whether by Quit or by a termination signal.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    // Texts of the tray; each is its own translation key.
    struct Texts {
        static constexpr const char* showClipboard = "Show Clipboard";
        static constexpr const char* transfer = "Transfer…";
        static constexpr const char* pauseCapture = "Pause Capture";
        static constexpr const char* resumeCapture = "Resume Capture";
        static constexpr const char* settings = "Settings…";
        static constexpr const char* quit = "Quit Pellaro";
        static constexpr const char* hide = "Hide Pellaro";
        static constexpr const char* toolTip = "Pellaro Clipboard";
        static constexpr const char* accessibilityTitle = "Allow Pellaro to Paste";
        static constexpr const char* accessibilityText = "The clip was copied. Accessibility permission is "
                                                         "only needed when Pellaro presses Ctrl-V for you.";
        static constexpr const char* openSettings = "Open Settings";
        static constexpr const char* notNow = "Not Now";
    };
    inline static const QString statusImageResource = QStringLiteral(":/pellaro-mark.png");
    inline static const QString accessibleName = QStringLiteral("Pellaro");
    static QString localized(const char* text);

    AppDelegate();
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Application lifecycle.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Another launch asked this instance to show itself: with a window of ours visible nothing
    // happens; otherwise onboarding while it is pending, else the panel. Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The reopen of a later launch, which cannot see our windows.
    void handleReopen();
    void applicationWillTerminate();

    // Menu actions.
    void showClipboard();
    void showTransferWindow();
    void toggleCapture();
    void showSettingsWindow();
    void hideApplication();
    void quitApplication();

    // Windows and the panel.
    void showHistoryPanel();
    void hideHistoryPanel(bool animated);
    HistoryPanelWindow* makeHistoryWindow();
    void configureHistoryWindow();
    static QRectF panelFrame(const QScreen* screen);
    void showSettings();
    void showTransfer();
    void showOnboarding();
    void showAccessibilityPermission();
    std::unique_ptr<QMessageBox> makeAccessibilityAlert() const;

    // Window-delegate answers for our windows.
    bool windowShouldClose(QWidget* window);
    void windowDidResignKey(QWidget* window);

    // State, for the owner and for tests.
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QAction* pauseMenuItem() const { return m_pauseMenuItem; }
    // The application-wide actions that stand in for a main menu: Settings, Hide, Quit.
    const QList<QAction*>& applicationActions() const { return m_applicationActions; }
    HistoryPanelController* historyWindowController() const { return m_historyWindowController.get(); }
    WindowController* transferWindowController() const { return m_transferWindowController.get(); }
    WindowController* settingsWindowController() const { return m_settingsWindowController.get(); }
    WindowController* onboardingWindowController() const { return m_onboardingWindowController.get(); }
    bool isKeyMonitorInstalled() const;
    bool isHidingPanel() const;
    bool isShowingAccessibilityPermission() const { return m_isShowingAccessibilityPermission; }
    bool hasVisibleWindows() const;

private:
    void installStatusItem();
    void installMainMenu();
    void installObservers();
    void updatePauseMenuItem(bool isPaused);
    std::optional<QIcon> statusBarImage() const;
    QAction* addStatusMenuItem(const char* title, const QKeySequence& shortcut, void (AppDelegate::*action)(),
                               const QString& shortcutText = {});
    // The application-wide actions become part of every window of ours, so their shortcuts work
    // whichever of them is active.
    void adoptApplicationActions(QWidget* window);
    void showWindow(std::unique_ptr<WindowController>& controller,
                    std::unique_ptr<WindowController> (*make)(), bool centerAtEveryShow);
    // The X time of the hot-key press that asked for this show, when one did and was not used yet.
    std::optional<quint32> unusedHotKeyPressTime();

    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_statusMenu;
    QAction* m_pauseMenuItem = nullptr;
    std::optional<NotificationCenter::Token> m_captureObserver;
    std::optional<NotificationCenter::Token> m_showObserver;
    std::optional<NotificationCenter::Token> m_hideObserver;
    std::optional<NotificationCenter::Token> m_settingsObserver;
    std::optional<NotificationCenter::Token> m_transferObserver;
    std::optional<NotificationCenter::Token> m_onboardingObserver;
    std::optional<NotificationCenter::Token> m_accessibilityPermissionObserver;
    std::unique_ptr<HistoryPanelController> m_historyWindowController;
    std::unique_ptr<WindowController> m_transferWindowController;
    std::unique_ptr<WindowController> m_settingsWindowController;
    std::unique_ptr<WindowController> m_onboardingWindowController;
    std::unique_ptr<ApplicationKeyMonitor> m_keyMonitor;
    bool m_isShowingAccessibilityPermission = false;

    QList<QAction*> m_applicationActions;
    std::optional<quint32> m_usedHotKeyPressTime;
    bool m_hasTerminated = false;
};
