#pragma once

#include <QObject>

// The application's own key rules, ahead of every window of ours: Escape hides the history panel,
// Ctrl+1 to Ctrl+9 paste that card of the panel's list, Alt+1 to Alt+6 select that filter. These keys
// go no further; every other key reaches its window as usual. Keys meant for other applications never
// pass here. While one of our popup menus is open, every key is the menu's (Escape closes the menu,
// not the panel).
class ApplicationKeyMonitor final : public QObject {
    Q_OBJECT
public:
    struct Action {
        enum class Kind { passOn, hideHistory, pasteIndex, selectFilterIndex };
        Kind kind = Kind::passOn;
        int index = 0; // the card or filter index, from 0

        bool operator==(const Action&) const = default;
    };

    // What a key press does. Only Shift, Ctrl, Alt and Super count as modifiers; Caps Lock, Num Lock
    // and the keypad are ignored, so keypad digits count like the digit row.
    static Action decide(int key, Qt::KeyboardModifiers modifiers, bool popupMenuOpen);

    explicit ApplicationKeyMonitor(QObject* parent = nullptr);
    ~ApplicationKeyMonitor() override;

    // Puts the monitor in front of every window of the application, or takes it away again.
    void install();
    void remove();
    bool isInstalled() const { return m_installed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_installed = false;
};
