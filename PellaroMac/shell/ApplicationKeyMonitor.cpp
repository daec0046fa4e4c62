/*
 * Filters the events of the whole application and turns a few key presses into notifications. A
 * key can come through eventFilter twice, first as a shortcut override and then as the press;
 * decide judges both alike, but only the press posts. decide depends on nothing but its arguments,
 * while m_installed keeps install and remove in step.
 */
#include "shell/ApplicationKeyMonitor.h"

#include "platform/NotificationCenter.h"
#include "shell/ShellNotifications.h"

#include <QApplication>
#include <QKeyEvent>

namespace {

constexpr Qt::KeyboardModifiers countedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
constexpr int lastCardShortcut = 9;
constexpr int lastFilterShortcut = 6;

} // namespace

ApplicationKeyMonitor::Action ApplicationKeyMonitor::decide(int key, Qt::KeyboardModifiers modifiers,
                                                            bool popupMenuOpen) {
    using Kind = Action::Kind;
    if (popupMenuOpen)
        return {};
    // Tested before the modifiers are looked at, so Escape hides the panel with Shift or Ctrl held
    // too.
    if (key == Qt::Key_Escape)
        return {Kind::hideHistory, 0};
    if (key < Qt::Key_0 || key > Qt::Key_9)
        return {};
    // Digit 0 falls outside both ranges below. Alt+6 gives filter 5 and Alt+7 passes on; Ctrl+9
    // gives card 8. The modifiers must match exactly, so Ctrl+Shift+3 passes on.
    const int digit = key - Qt::Key_0;
    const Qt::KeyboardModifiers counted = modifiers & countedModifiers;
    // Ctrl plays Command and Alt plays Option.
    if (counted == Qt::AltModifier && digit >= 1 && digit <= lastFilterShortcut)
        return {Kind::selectFilterIndex, digit - 1};
    if (counted == Qt::ControlModifier && digit >= 1 && digit <= lastCardShortcut)
        return {Kind::pasteIndex, digit - 1};
    return {};
}

ApplicationKeyMonitor::ApplicationKeyMonitor(QObject* parent) : QObject(parent) {}

ApplicationKeyMonitor::~ApplicationKeyMonitor() {
    remove();
}

void ApplicationKeyMonitor::install() {
    // Without an application object m_installed stays false, so a later call can still succeed.
    if (m_installed || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_installed = true;
}

void ApplicationKeyMonitor::remove() {
    if (!m_installed)
        return;
    // The application may already be gone when the destructor calls this; then only the flag is
    // left to reset.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    m_installed = false;
}

bool ApplicationKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const bool popupMenuOpen = QApplication::activePopupWidget() != nullptr;
    const Action action = decide(keyEvent->key(), keyEvent->modifiers(), popupMenuOpen);
    if (action.kind == Action::Kind::passOn)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claiming the override keeps shortcuts and menu accelerators from taking the key, so the
        // key press that follows comes here.
        event->accept();
        return true;
    }
    NotificationCenter* center = NotificationCenter::defaultCenter();
    switch (action.kind) {
    case Action::Kind::hideHistory:
        center->post(NotificationName::hideHistory);
        break;
    case Action::Kind::pasteIndex:
        center->post(NotificationName::pasteIndex, action.index);
        break;
    case Action::Kind::selectFilterIndex:
        center->post(NotificationName::selectFilterIndex, action.index);
        break;
    // Already returned above; listed so that the switch covers each kind.
    case Action::Kind::passOn:
        break;
    }
    return true;
}
