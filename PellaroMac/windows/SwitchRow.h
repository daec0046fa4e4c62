#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class ClipboardAppModel;
class QLabel;
class SymbolLabel;
class ToggleSwitch;

// One setting turned on and off: a title with its symbol, a caption under it, and the switch. The
// switch shows what the model says, not what was clicked: a toggle hands the new value to
// toggleHandler and then shows isOnProvider's answer, so a change the model refuses springs back.
// The owner calls refresh() when the model announces a change.
class SwitchRow final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString symbolName READ symbolName)
    Q_PROPERTY(QString caption READ caption)
    Q_PROPERTY(bool isOn READ isOn)

public:
    SwitchRow(const QString& title, const QString& symbolName, const QString& caption,
              std::function<bool()> isOnProvider, std::function<void(bool)> toggleHandler,
              QWidget* parent = nullptr);

    // The two settings both the onboarding and the settings window show, bound to the model; the
    // cloud-sync caption differs between the windows.
    static SwitchRow* cloudSync(ClipboardAppModel& model, const QString& caption, QWidget* parent);
    static SwitchRow* launchAtLogin(ClipboardAppModel& model, QWidget* parent);

    QString title() const;
    QString symbolName() const;
    QString caption() const;
    bool isOn() const;
    ToggleSwitch* toggle() const { return m_switch; }

    void refresh();

private:
    std::function<bool()> m_isOnProvider;
    std::function<void(bool)> m_toggleHandler;
    SymbolLabel* m_title;
    QLabel* m_caption;
    ToggleSwitch* m_switch;
};
