/*
 * Assembles the history panel: a header of tabs, search field and buttons above a stack that shows
 * either the card strip or an empty state. User actions go to the model or out as notifications,
 * and the model's signals bring the results back to the list, the pause button and the alert. A
 * single message box mirrors the model's alert message and appears only while the panel is
 * visible. The constructor creates the widgets before it connects to the model, because the
 * refreshes use them.
 */
#include "panel/ClipboardHistoryView.h"

#include "ClipboardAppModel.h"
#include "history/ClipboardNotifications.h"
#include "panel/ClipboardCardStrip.h"
#include "panel/PanelCircleButton.h"
#include "panel/PanelEmptyState.h"
#include "panel/PanelFilterTab.h"
#include "panel/PanelOutline.h"
#include "panel/PanelSearchField.h"
#include "panel/PellaroGlassBackground.h"
#include "platform/SymbolIcon.h"
#include "shell/ShellNotifications.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr const char* kContext = "ClipboardHistoryView";
constexpr const char* kTransferToolTip = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Transfer…");
constexpr const char* kPauseToolTip = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Pause capture");
constexpr const char* kResumeToolTip = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Resume capture");
constexpr const char* kNoMatchesTitle = QT_TRANSLATE_NOOP("ClipboardHistoryView", "No matches");
constexpr const char* kNoMatchesDescription =
    QT_TRANSLATE_NOOP("ClipboardHistoryView", "Try another search term.");
constexpr const char* kEmptyTitle = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Nothing here yet");
constexpr const char* kEmptyDescription =
    QT_TRANSLATE_NOOP("ClipboardHistoryView", "Copy something and it will appear as a card.");
constexpr const char* kAlertTitle = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Pellaro");
constexpr const char* kAlertButton = QT_TRANSLATE_NOOP("ClipboardHistoryView", "OK");

// The constants are only marked for translation; the lookup happens here, at each use.
QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

ClipboardHistoryView::ClipboardHistoryView(ClipboardAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(&model), m_glass(new PellaroGlassBackground(this)),
      m_outline(new PanelOutline(cornerRadius, this)), m_content(new QStackedWidget(this)),
      m_strip(new ClipboardCardStrip(&m_previews, m_content)), m_emptyState(new PanelEmptyState(m_content)) {
    setObjectName(QStringLiteral("ClipboardHistoryView"));
    setFocusPolicy(Qt::StrongFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, topInset, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    buildHeader(header);
    layout->addWidget(header, 0, Qt::AlignTop);
    m_content->addWidget(m_strip);
    m_content->addWidget(m_emptyState);
    layout->addWidget(m_content, 1);
    // Glass and outline are outside the layout. Stacking them below and above their siblings puts
    // the backing behind the contents and the border in front, and resizeEvent keeps both at full
    // size.
    m_glass->lower();
    m_outline->raise();

    m_strip->onSelect = [this](const ClipboardClip& clip) { setSelectedID(clip.id); };
    m_strip->onPaste = [this](const ClipboardClip& clip) { paste(clip); };
    m_strip->onPin = [this](const ClipboardClip& clip) {
        // A click can arrive when there is no model any more, so m_model is tested before each
        // use.
        if (m_model)
            m_model->togglePin(clip);
    };
    m_strip->onDelete = [this](const ClipboardClip& clip) {
        if (m_model)
            m_model->deleteClip(clip);
    };

    observeModel();
    observeNotifications();
    // Signals report only later changes, so the state the model already has is read once by hand.
    m_searchIndex.update(model.clips());
    refreshList();
    refreshPauseButton();
}

ClipboardHistoryView::~ClipboardHistoryView() {
    // The default notification centre is shared and not owned by the view, so the observers have
    // to be removed before the view is gone.
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::defaultCenter()->removeObserver(token);
}

void ClipboardHistoryView::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(headerInsetX, headerInsetY, headerInsetX, headerInsetY);
    row->setSpacing(headerSpacing);
    for (const ClipboardHistoryFilter filter : ClipboardHistoryFilters::allCases) {
        auto* tab = new PanelFilterTab(filter, header);
        tab->setSelected(filter == m_selectedFilter);
        connect(tab, &QAbstractButton::clicked, this, [this, filter] { selectFilter(filter); });
        // Stored at the filter's own index, which is how filterTab finds it again.
        m_tabs[static_cast<size_t>(ClipboardHistoryFilters::index(filter))] = tab;
        row->addWidget(tab);
    }
    // The spacer takes all spare width, which pushes the search field and buttons to the right,
    // and never shrinks below the minimum gap.
    row->addSpacerItem(new QSpacerItem(minimumHeaderGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_searchField = new PanelSearchField(header);
    connect(m_searchField->lineEdit(), &QLineEdit::textChanged, this, &ClipboardHistoryView::queryEdited);
    row->addWidget(m_searchField);

    m_transferButton = new PanelCircleButton(header);
    m_transferButton->setObjectName(QStringLiteral("transfer"));
    m_transferButton->setSymbolName(QStringLiteral("arrow.left.arrow.right"));
    m_transferButton->setToolTip(localized(kTransferToolTip));
    connect(m_transferButton, &QAbstractButton::clicked, this, [] {
        // The history is asked to hide before the transfer is asked to show.
        NotificationCenter::defaultCenter()->post(NotificationName::hideHistory);
        NotificationCenter::defaultCenter()->post(NotificationName::showTransfer);
    });
    row->addWidget(m_transferButton);

    m_pauseButton = new PanelCircleButton(header);
    m_pauseButton->setObjectName(QStringLiteral("pause"));
    connect(m_pauseButton, &QAbstractButton::clicked, this, [this] {
        // The button does not change its own look. The model's isPausedChanged signal leads to
        // refreshPauseButton, so a pause set elsewhere shows in the same way.
        if (m_model)
            m_model->setIsPaused(!m_model->isPaused());
    });
    row->addWidget(m_pauseButton);
}

void ClipboardHistoryView::observeModel() {
    ClipboardAppModel* model = m_model.data();
    connect(model, &ClipboardAppModel::clipsChanged, this, &ClipboardHistoryView::modelClipsChanged);
    connect(model, &ClipboardAppModel::isPausedChanged, this, &ClipboardHistoryView::refreshPauseButton);
    connect(model, &ClipboardAppModel::alertMessageChanged, this, &ClipboardHistoryView::refreshAlert);
}

PanelFilterTab* ClipboardHistoryView::filterTab(ClipboardHistoryFilter filter) const {
    return m_tabs[static_cast<size_t>(ClipboardHistoryFilters::index(filter))];
}

void ClipboardHistoryView::refreshEmptyState() {
    // The untrimmed query decides: a field of spaces still reads as a search.
    if (!m_query.isEmpty()) {
        m_emptyState->setContent(localized(kNoMatchesTitle), QStringLiteral("magnifyingglass"),
                                 localized(kNoMatchesDescription));
    } else {
        m_emptyState->setContent(localized(kEmptyTitle),
                                 ClipboardHistoryFilters::symbolName(m_selectedFilter),
                                 localized(kEmptyDescription));
    }
    // The texts are set before the switch, so the empty state never appears with old wording. The
    // cast is needed because the two pointers have different types and the conditional needs a
    // common one.
    m_content->setCurrentWidget(m_filteredClips.isEmpty() ? static_cast<QWidget*>(m_emptyState) : m_strip);
}

void ClipboardHistoryView::refreshPauseButton() {
    const bool paused = m_model && m_model->isPaused();
    // Symbol and tooltip name what a click will do, not the current state: play while paused,
    // pause while capturing. Without a model it counts as not paused.
    m_pauseButton->setSymbolName(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    m_pauseButton->setToolTip(localized(paused ? kResumeToolTip : kPauseToolTip));
}

void ClipboardHistoryView::refreshAlert() {
    const std::optional<QString> message = m_model ? m_model->alertMessage() : std::nullopt;
    // With the message gone, the alert closes. That leads to alertFinished, which finds no message
    // and so does not clear it a second time.
    if (!message) {
        if (m_alert)
            m_alert->close();
        return;
    }
    // The alert belongs to the panel: it comes up while the panel is on screen.
    if (!isVisible())
        return;
    if (!m_alert) {
        auto* alert = new QMessageBox(this);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowTitle(localized(kAlertTitle));
        // The message is shown literally, even if it contains something that looks like markup.
        alert->setTextFormat(Qt::PlainText);
        alert->setIcon(QMessageBox::Warning);
        alert->addButton(localized(kAlertButton), QMessageBox::RejectRole);
        // Modal to the panel's window only. open() returns at once, and the answer arrives later
        // through finished.
        alert->setWindowModality(Qt::WindowModal);
        // The panel stays above other windows; its alert must stay above the panel.
        alert->setWindowFlag(Qt::WindowStaysOnTopHint);
        connect(alert, &QDialog::finished, this, &ClipboardHistoryView::alertFinished);
        m_alert = alert;
    }
    // A new message replaces the text of an alert that is already up, so alerts do not pile up.
    m_alert->setText(*message);
    if (!m_alert->isVisible())
        m_alert->open();
}

void ClipboardHistoryView::alertFinished() {
    // However the alert went away, the message is done with.
    if (m_model && m_model->alertMessage())
        m_model->setAlertMessage(std::nullopt);
    // The keyboard goes back to the panel, which must have it to notice when it is lost again.
    if (isVisible())
        window()->activateWindow();
}

bool ClipboardHistoryView::event(QEvent* event) {
    // Placed in its window: the backing decides whether that window may be see-through.
    if (event->type() == QEvent::ParentChange)
        m_glass->prepareWindow();
    // The panel's alert is modal to it: when the panel comes forward (an alert shown again with the
    // panel opens before the window manager activates the panel), the keyboard goes on to the alert.
    if (event->type() == QEvent::WindowActivate && m_alert && m_alert->isVisible()) {
        m_alert->raise();
        m_alert->activateWindow();
    }
    // The additions above only react to the event; the base class still has to handle it.
    return QWidget::event(event);
}

void ClipboardHistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A selection made earlier survives hiding; the first clip is chosen only when there is none.
    if (!m_selectedID)
        selectFirst();
    // Set by hand because setFocus delivers no focus event while the window is still inactive.
    m_panelFocused = true;
    setFocus(Qt::OtherFocusReason);
    // Brings up a message that was set while the panel was hidden, when refreshAlert returned
    // without showing it.
    refreshAlert();
}

void ClipboardHistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The alert goes with the panel, never left modal to a hidden window; while its message is still
    // set it comes back at the next show.
    if (m_alert && m_alert->isVisible())
        m_alert->hide();
}

void ClipboardHistoryView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    m_panelFocused = true;
}

void ClipboardHistoryView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // This follows the view's own focus, not that of its children, so moving to the search field
    // also makes it false.
    m_panelFocused = false;
}

void ClipboardHistoryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_glass->setGeometry(rect());
    m_outline->setGeometry(rect());
}
