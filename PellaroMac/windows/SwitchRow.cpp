/*
 * Builds a settings row and keeps its switch in step with two callbacks. A click goes to
 * m_toggleHandler first and then through refresh(), which asks m_isOnProvider what to show. The
 * two factory functions bind these callbacks to a ClipboardAppModel by reference, so the model has
 * to outlive the row.
 */
#include "windows/SwitchRow.h"

#include "ClipboardAppModel.h"
#include "windows/SymbolLabel.h"
#include "windows/ToggleSwitch.h"
#include "windows/ViewKit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

SwitchRow::SwitchRow(const QString& title, const QString& symbolName, const QString& caption,
                     std::function<bool()> isOnProvider, std::function<void(bool)> toggleHandler,
                     QWidget* parent)
    : QWidget(parent), m_isOnProvider(std::move(isOnProvider)), m_toggleHandler(std::move(toggleHandler)),
      m_title(new SymbolLabel(symbolName, title, TextStyles::rowTitle, QStringLiteral("primary"), this)),
      m_caption(ViewKit::wrappingLabel(caption, TextStyles::caption, QStringLiteral("secondary"), this)),
      m_switch(new ToggleSwitch(this)) {
    auto* labels = new QVBoxLayout;
    labels->setContentsMargins(0, 0, 0, 0);
    labels->setSpacing(2);
    labels->addWidget(m_title);
    labels->addWidget(m_caption);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addLayout(labels, 1);
    layout->addWidget(m_switch, 0, Qt::AlignTop);
    m_switch->setAccessibleName(title);

    // The button has already flipped its checked state when clicked arrives, so checked is the
    // wanted value. If the setting was off and the model still answers false after the handler,
    // refresh() turns the switch back off. setChecked() emits toggled but not clicked, so this
    // correction does not run the handler a second time.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        const QPointer<SwitchRow> self(this);
        if (m_toggleHandler)
            m_toggleHandler(checked);
        // The handler can show a dialog or close the window; we may be gone.
        if (self)
            refresh();
    });
    refresh();
}

// The parent owns the returned row; with a null parent the caller does.
SwitchRow* SwitchRow::cloudSync(ClipboardAppModel& model, const QString& caption, QWidget* parent) {
    return new SwitchRow(
        QCoreApplication::translate("SwitchRow", "Cloud Sync"), QStringLiteral("icloud"), caption,
        [&model] { return model.cloudSyncEnabled(); }, [&model](bool on) { model.setCloudSyncEnabled(on); },
        parent);
}

SwitchRow* SwitchRow::launchAtLogin(ClipboardAppModel& model, QWidget* parent) {
    return new SwitchRow(
        QCoreApplication::translate("SwitchRow", "Launch at Login"), QStringLiteral("power"),
        QCoreApplication::translate("SwitchRow",
                                    "Start Pellaro automatically after you sign in to this computer."),
        [&model] { return model.launchAtLoginEnabled(); }, [&model](bool on) { model.setLaunchAtLogin(on); },
        parent);
}

QString SwitchRow::title() const {
    return m_title->text();
}

QString SwitchRow::symbolName() const {
    return m_title->symbolName();
}

QString SwitchRow::caption() const {
    return m_caption->text();
}

bool SwitchRow::isOn() const {
    return m_switch->isChecked();
}

// A row without an isOnProvider shows off, because the empty function is tested before it is
// called.
void SwitchRow::refresh() {
    const bool on = m_isOnProvider && m_isOnProvider();
    if (m_switch->isChecked() != on)
        m_switch->setChecked(on);
}
