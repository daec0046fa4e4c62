#include "shell/AppDelegate.h"

#include "history/ClipboardNotifications.h"
#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/NotificationCenter.h"
#include "shell/GlobalHotKeyController.h"
#include "windows/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QStyle>
#include <QSystemTrayIcon>

// The tray item with its menu, and the application-wide actions that stand in for a main menu: a tray
// application on this desktop has no menu bar of its own.

// The mark lives in the program's static library, whose resources are not registered on their own.
// Outside any namespace, as the resource's registration function is.
static void registerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(pellaro);
        return true;
    }();
    (void)registered;
}

std::optional<QIcon> AppDelegate::statusBarImage() const {
    registerResources();
    const QPixmap mark(statusImageResource);
    if (mark.isNull())
        return std::nullopt;
    return QIcon(mark);
}

QAction* AppDelegate::addStatusMenuItem(const char* title, const QKeySequence& shortcut,
                                        void (AppDelegate::*action)(), const QString& shortcutText) {
    // A tab in the text puts what follows it where the menu shows shortcuts: a combination that
    // QKeySequence would name differently is written there as it is.
    auto* item = m_statusMenu->addAction(shortcutText.isEmpty() ? localized(title)
                                                                : localized(title) + u'\t' + shortcutText);
    // Shown beside the title as a reminder; the tray menu itself takes no shortcuts.
    item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, action);
    return item;
}

void AppDelegate::installStatusItem() {
    if (m_statusItem)
        return;
    auto statusItem = std::make_unique<QSystemTrayIcon>();
    // A tray icon without an image is never shown; without our mark, a theme's stands in.
    const std::optional<QIcon> image = statusBarImage();
    QIcon icon = image.value_or(QIcon::fromTheme(QStringLiteral("edit-paste")));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView);
    statusItem->setIcon(icon);
    statusItem->setToolTip(localized(Texts::toolTip));
    if (image && QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(*image);

    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setAccessibleName(accessibleName);
    addStatusMenuItem(Texts::showClipboard, {}, &AppDelegate::showClipboard,
                      QString::fromLatin1(GlobalHotKeyController::displayText));
    addStatusMenuItem(Texts::transfer, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_T),
                      &AppDelegate::showTransferWindow);
    m_pauseMenuItem = addStatusMenuItem(Texts::pauseCapture, {}, &AppDelegate::toggleCapture);
    m_pauseMenuItem->setCheckable(true);
    m_pauseMenuItem->setChecked(false);
    m_statusMenu->addSeparator();
    addStatusMenuItem(Texts::settings, QKeySequence(Qt::CTRL | Qt::Key_Comma),
                      &AppDelegate::showSettingsWindow);
    m_statusMenu->addSeparator();
    addStatusMenuItem(Texts::quit, QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::quitApplication);

    statusItem->setContextMenu(m_statusMenu.get());
    // A plain click opens the menu too, as clicking a menu-bar item does.
    connect(statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && m_statusMenu)
                    m_statusMenu->popup(QCursor::pos());
            });
    // Without a tray the call does nothing; the menu stays built for a tray that comes later.
    statusItem->show();
    m_statusItem = std::move(statusItem);
}

void AppDelegate::installMainMenu() {
    if (!m_applicationActions.isEmpty())
        return;
    const auto add = [this](const QString& title, const QKeySequence& shortcut,
                            void (AppDelegate::*action)()) {
        auto* item = new QAction(title, this);
        item->setShortcut(shortcut);
        item->setShortcutContext(Qt::ApplicationShortcut);
        connect(item, &QAction::triggered, this, action);
        m_applicationActions.append(item);
    };
    // Plain titles, as a main menu has them. The editing shortcuts are the text widgets' own.
    add(QString::fromUtf8(Texts::settings), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        &AppDelegate::showSettingsWindow);
    add(QString::fromUtf8(Texts::hide), QKeySequence(Qt::CTRL | Qt::Key_H), &AppDelegate::hideApplication);
    add(QString::fromUtf8(Texts::quit), QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::quitApplication);
}

void AppDelegate::adoptApplicationActions(QWidget* window) {
    window->addActions(m_applicationActions);
}

void AppDelegate::updatePauseMenuItem(bool isPaused) {
    if (!m_pauseMenuItem)
        return;
    m_pauseMenuItem->setText(localized(isPaused ? Texts::resumeCapture : Texts::pauseCapture));
    m_pauseMenuItem->setChecked(isPaused);
}

void AppDelegate::showClipboard() {
    showHistoryPanel();
}

void AppDelegate::showTransferWindow() {
    showTransfer();
}

void AppDelegate::toggleCapture() {
    // The model flips its pause state and announces it back, and the item follows that announcement
    // alone: undo the flip Qt gives a checkable item when it is triggered.
    if (m_pauseMenuItem)
        m_pauseMenuItem->setChecked(!m_pauseMenuItem->isChecked());
    NotificationCenter::defaultCenter()->post(NotificationName::toggleCapture);
}

void AppDelegate::showSettingsWindow() {
    showSettings();
}

void AppDelegate::hideApplication() {
    hideHistoryPanel(false);
    for (const auto* controller : {m_transferWindowController.get(), m_settingsWindowController.get(),
                                   m_onboardingWindowController.get()}) {
        if (controller)
            controller->window()->hide();
    }
}

void AppDelegate::quitApplication() {
    // Not quit(): Qt lets any window veto that by refusing to close, and the panel always refuses.
    QCoreApplication::exit(0);
}
