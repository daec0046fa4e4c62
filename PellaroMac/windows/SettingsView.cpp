/*
 * Builds the settings page once and then keeps it in step with the model. A user action calls the
 * model, the model's change signal calls the matching refresh method, and that method reads the
 * values back and redraws its part. The copied flag and the manual-entry sheet belong to the page
 * alone, so the code that changes them refreshes them directly. Questions to the user go through
 * two replaceable callbacks that may run a nested event loop, so the code after them first checks
 * that the page still exists.
 */
#include "windows/SettingsView.h"

#include "platform/OptionalTextAlert.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/SymbolIcon.h"
#include "relay/SyncCode.h"
#include "windows/PairingCard.h"
#include "windows/SwitchRow.h"
#include "windows/SymbolLabel.h"
#include "windows/TransferFolderSection.h"
#include "windows/ViewKit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The translation context for the page's strings; a string not found under it is shown as written
// here.
constexpr const char* kContext = "SettingsView";

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

QFrame* group(const QString& name, QWidget* parent) {
    return ViewKit::roundedPanel(name, 8, ViewKit::black(0.03), ViewKit::black(0.08), parent);
}

// Installs the column as the frame's layout, so it is called once per frame: a widget takes only
// one layout.
QVBoxLayout* groupColumn(QFrame* frame, int spacing) {
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    return column;
}

} // namespace

// The order matters: the make methods create the widgets that the connected closures and the two
// closing refreshes reach through members that are null until then. The closing refreshes bring in
// the model's present state, since the signals tell only of later changes.
SettingsView::SettingsView(ClipboardAppModel& model, QWidget* parent)
    : QScrollArea(parent), regenerateConfirmation(confirmRegenerate), applicationChooser(chooseDesktopEntry),
      m_model(model) {
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width instead of keeping its own size, and scrolls only
    // vertically.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumHeight(minimumPageHeight);
    setFixedWidth(pageWidth);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    column->addWidget(ViewKit::label(localized("Settings"), TextStyles::settingsTitle));
    column->addWidget(makeCloudSyncGroup());
    m_folderSection = new TransferFolderSection(model.transfer(), page);
    column->addWidget(m_folderSection);
    column->addWidget(makeLaunchAtLoginGroup());
    column->addWidget(makeIgnoredApplicationsGroup());
    // Takes up the spare height, so that the groups stay together at the top of a tall window.
    column->addStretch(1);
    // The scroll area takes ownership of the page here. Qt wants the page's layout in place before
    // this call.
    setWidget(page);

    m_alert = ViewKit::modelAlert(this, model);
    makeManualEntrySheet();

    // Passing the page as the context ends the connection when the page is destroyed, so a model
    // that outlives it does not call into a dead object. The connections below do the same.
    connect(&model, &ClipboardAppModel::cloudSyncEnabledChanged, this, [this] { refreshCloudSync(); });
    // The three signals share one type, so a single loop can connect them. Any of them hands the
    // card a full set of values, and the card sorts out what changed.
    for (auto signal : {&ClipboardAppModel::syncCodeChanged, &ClipboardAppModel::syncStatusChanged,
                        &ClipboardAppModel::localServerInfoChanged})
        connect(&model, signal, this, [this] { refreshPairingCard(); });
    connect(&model, &ClipboardAppModel::launchAtLoginEnabledChanged, this,
            [this] { m_launchAtLogin->refresh(); });
    connect(&model, &ClipboardAppModel::excludedBundleIDsChanged, this,
            [this] { refreshIgnoredApplications(); });
    refreshCloudSync();
    refreshIgnoredApplications();
}

SettingsView::~SettingsView() = default;

QWidget* SettingsView::makeCloudSyncGroup() {
    // Made without a parent; adding the frame to the page's column gives it one.
    QFrame* frame = group(QStringLiteral("cloudSyncGroup"), nullptr);
    QVBoxLayout* column = groupColumn(frame, 12);
    m_cloudSync = SwitchRow::cloudSync(
        m_model,
        localized(
            "Off by default. When disabled, clipboard content stays encrypted on this computer and is never "
            "uploaded or downloaded."),
        frame);
    column->addWidget(m_cloudSync);
    m_pairingDivider = ViewKit::divider(frame);
    column->addWidget(m_pairingDivider);
    m_pairingCard = new PairingCard(frame);
    // These closures tie the card's buttons to the page's actions. The captured pointer stays good
    // because the card is a descendant of the page.
    m_pairingCard->onCopy = [this] { copySyncCode(); };
    m_pairingCard->onRegenerate = [this] { askToRegenerate(); };
    m_pairingCard->onEnterCode = [this] { showManualEntry(); };
    column->addWidget(m_pairingCard);
    return frame;
}

QWidget* SettingsView::makeLaunchAtLoginGroup() {
    QFrame* frame = group(QStringLiteral("launchAtLoginGroup"), nullptr);
    QVBoxLayout* column = groupColumn(frame, 8);
    m_launchAtLogin = SwitchRow::launchAtLogin(m_model, frame);
    column->addWidget(m_launchAtLogin);
    return frame;
}

QWidget* SettingsView::makeIgnoredApplicationsGroup() {
    QFrame* frame = group(QStringLiteral("ignoredApplicationsGroup"), nullptr);
    QVBoxLayout* column = groupColumn(frame, 12);
    auto* header = new QHBoxLayout;
    header->addWidget(new SymbolLabel(QStringLiteral("eye.slash"), localized("Ignored Applications"),
                                      TextStyles::rowTitle));
    header->addStretch(1);
    m_addButton = new QToolButton(frame);
    m_addButton->setText(localized("Add Application"));
    m_addButton->setIcon(SymbolIcon::icon(QStringLiteral("plus")));
    SymbolIcon::setSymbolName(m_addButton, QStringLiteral("plus"));
    m_addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addButton->setAutoRaise(true);
    // A press opens the menu at once; the button has no action of its own.
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    m_addMenu = new QMenu(m_addButton);
    // Built as it opens: the recent application and the list may have changed since.
    connect(m_addMenu, &QMenu::aboutToShow, this, [this] { rebuildAddMenu(); });
    m_addButton->setMenu(m_addMenu);
    header->addWidget(m_addButton);
    // Joining the header to the column also gives its parentless label the frame as parent.
    column->addLayout(header);
    column->addWidget(ViewKit::wrappingLabel(
        localized(
            "New copies made in these applications are never added to Pellaro history or uploaded to the "
            "cloud."),
        TextStyles::caption, QStringLiteral("secondary")));
    // The application rows live in this frame, so they can be hidden as a whole when the list is
    // empty and m_ignoredEmpty takes its place.
    m_ignoredListFrame =
        ViewKit::roundedPanel(QStringLiteral("ignoredApplicationsList"), 9, ViewKit::black(0.035));
    m_ignoredList = new QVBoxLayout(m_ignoredListFrame);
    m_ignoredList->setContentsMargins(0, 0, 0, 0);
    // Rows and dividers touch; the space around the text comes from each row's own margins.
    m_ignoredList->setSpacing(0);
    column->addWidget(m_ignoredListFrame);
    m_ignoredEmpty = ViewKit::label(localized("No applications are ignored yet."), TextStyles::callout,
                                    QStringLiteral("secondary"), frame);
    m_ignoredEmpty->setAlignment(Qt::AlignCenter);
    m_ignoredEmpty->setContentsMargins(0, 8, 0, 8);
    column->addWidget(m_ignoredEmpty);
    column->addWidget(ViewKit::wrappingLabel(
        localized("Pellaro always skips concealed clipboard content and common password managers."),
        TextStyles::caption2, QStringLiteral("tertiary")));
    return frame;
}

// Builds the sheet once, hidden. showManualEntry opens the same one each time, so it has to clear
// what was typed before.
void SettingsView::makeManualEntrySheet() {
    m_sheet = new QDialog(this);
    // Blocks the window that holds the page while the sheet is open, but not the application's
    // unrelated windows.
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->setWindowTitle(localized("Enter a sync code"));
    m_sheet->setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(m_sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(ViewKit::label(localized("Enter a sync code"), TextStyles::headline));
    column->addWidget(ViewKit::wrappingLabel(localized("Use the code shown by Pellaro on another device. "
                                                       "Pairing this computer to that vault replaces the "
                                                       "code below."),
                                             TextStyles::caption, QStringLiteral("secondary")));
    m_manualField = new QLineEdit(m_sheet);
    m_manualField->setPlaceholderText(QStringLiteral("PO1-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"));
    m_manualField->setFont(TextStyles::bodyMonospaced.font());
    column->addWidget(m_manualField);
    m_manualProblem = ViewKit::wrappingLabel(QString(), TextStyles::caption, QStringLiteral("orange"));
    column->addWidget(m_manualProblem);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = ViewKit::button(localized("Cancel"));
    m_connectButton = ViewKit::button(localized("Connect"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_connectButton);
    column->addLayout(buttons);
    // Cancelling only closes the sheet; the model is not touched.
    connect(cancel, &QPushButton::clicked, m_sheet, &QDialog::reject);
    connect(m_connectButton, &QPushButton::clicked, this, [this] { connectManualCode(); });
    connect(m_manualField, &QLineEdit::returnPressed, this, [this] { connectManualCode(); });
    connect(m_manualField, &QLineEdit::textChanged, this, [this] { refreshManualEntry(); });
    // The field starts empty without a textChanged signal, so the button and the problem line are
    // set up by hand.
    refreshManualEntry();
}

// Shows the divider and the card only while sync is on. The card gets its values even when hidden,
// so it is up to date when it appears.
void SettingsView::refreshCloudSync() {
    m_cloudSync->refresh();
    const bool on = m_model.cloudSyncEnabled();
    m_pairingDivider->setVisible(on);
    m_pairingCard->setVisible(on);
    refreshPairingCard();
}

// Hands over a complete snapshot: everything from the model except the copied flag, which is the
// page's. A field left out here would go to the card as its default and replace what it showed.
// Changing the flag alone also needs this call, as no model signal reports it.
void SettingsView::refreshPairingCard() {
    PairingCard::Values values;
    values.code = m_model.syncCode();
    values.pairingURL = m_model.pairingURL();
    values.status = m_model.syncStatus();
    values.localServerInfo = m_model.localServerInfo();
    values.isLegacyCode = m_model.hasLegacySyncCode();
    values.didCopyCode = m_didCopyCode;
    m_pairingCard->setValues(values);
}

// Rebuilds the list from scratch. Three applications give five layout items: row, divider, row,
// divider, row.
void SettingsView::refreshIgnoredApplications() {
    while (QLayoutItem* item = m_ignoredList->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // This may run inside a click on one of these rows' remove buttons, by way of the
            // model's change signal, so the widgets must not be deleted right away. Hiding them
            // keeps the old rows from showing beside the new ones until the event loop deletes
            // them.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item to the caller. Deleting it frees only the layout's entry, not the
        // widget.
        delete item;
    }
    const QList<ClipboardAppModel::SourceApplication> applications = m_model.excludedApplications();
    for (qsizetype index = 0; index < applications.size(); ++index) {
        const ClipboardAppModel::SourceApplication& application = applications[index];
        if (index > 0) {
            auto* divider = new QWidget(m_ignoredListFrame);
            // ignoredRows and ignoredDividerCount tell rows and dividers apart by these object
            // names, so a change here must be made there too.
            divider->setObjectName(QStringLiteral("ignoredDivider"));
            auto* line = new QHBoxLayout(divider);
            line->setContentsMargins(42, 0, 0, 0);
            line->addWidget(ViewKit::divider(divider));
            m_ignoredList->addWidget(divider);
        }
        auto* row = new QWidget(m_ignoredListFrame);
        row->setObjectName(QStringLiteral("ignoredApplication"));
        row->setProperty("bundleIdentifier", application.bundleIdentifier);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(10);
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("applicationIcon"));
        icon->setFixedSize(iconSide, iconSide);
        // Asks for enough pixels for the screen: at a ratio of 2 the 28 × 28 icon is up to 56 × 56
        // pixels and still shows at 28 × 28.
        icon->setPixmap(application.icon.pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
        layout->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        names->addWidget(ViewKit::label(application.name, TextStyles::calloutMedium));
        QLabel* identifier =
            ViewKit::label(application.bundleIdentifier, TextStyles::caption2, QStringLiteral("secondary"));
        identifier->setTextInteractionFlags(Qt::TextSelectableByMouse);
        names->addWidget(identifier);
        // The names take the spare width, which pushes the remove button to the right edge.
        layout->addLayout(names, 1);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeApplication"));
        remove->setAutoRaise(true);
        remove->setIcon(SymbolIcon::icon(QStringLiteral("minus.circle.fill")));
        SymbolIcon::setSymbolName(remove, QStringLiteral("minus.circle.fill"));
        const QString stop = localized("Stop ignoring %1").arg(application.name);
        remove->setToolTip(stop);
        remove->setAccessibleName(stop);
        // Copied for the closure, because the reference points into a local list that is gone by
        // the time of a click.
        const QString bundleID = application.bundleIdentifier;
        connect(remove, &QToolButton::clicked, this,
                [this, bundleID] { m_model.removeExcludedApplication(bundleID); });
        layout->addWidget(remove);
        m_ignoredList->addWidget(row);
    }
    // Exactly one of the two is shown: the list when it has rows, the note when it has none.
    m_ignoredListFrame->setVisible(!applications.isEmpty());
    m_ignoredEmpty->setVisible(applications.isEmpty());
}

void SettingsView::rebuildAddMenu() {
    // Deletes the actions of the last opening, and their connections with them, so entries do not
    // pile up.
    m_addMenu->clear();
    if (const std::optional<ClipboardAppModel::SourceApplication> recent =
            m_model.recentSourceApplication()) {
        QAction* ignore = m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("plus")),
                                               localized("Ignore %1").arg(recent->name));
        // An application that is already ignored stays in the menu but cannot be chosen again.
        ignore->setEnabled(!m_model.excludedBundleIDs().contains(recent->bundleIdentifier));
        const QString bundleID = recent->bundleIdentifier;
        connect(ignore, &QAction::triggered, this,
                [this, bundleID] { m_model.excludeApplication(bundleID); });
        m_addMenu->addSeparator();
    }
    QAction* choose =
        m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("folder")), localized("Choose Application…"));
    connect(choose, &QAction::triggered, this, [this] { chooseApplicationToIgnore(); });
}

// Only blank text disables Connect: "   " does, as it trims to nothing. A problem with the code is
// shown as a line under the field and leaves the button enabled.
void SettingsView::refreshManualEntry() {
    const QString typed = m_manualField->text();
    m_connectButton->setEnabled(!typed.trimmed().isEmpty());
    const std::optional<QString> problem = ViewKit::syncCodeProblemLine(typed);
    ViewKit::showLine(m_manualProblem, problem);
}

QString SettingsView::cannotIgnoreText() {
    return localized("That application cannot be ignored.");
}

bool SettingsView::confirmRegenerate(QWidget* window) {
    return ViewKit::confirmDestructive(
        window, localized("Generate a new sync code?"),
        localized(
            "Your other devices will stop syncing until you pair them with the new code. This computer's "
            "clipboard history is uploaded again."),
        localized("Generate New Code"));
}

// The default for applicationChooser. It blocks in a nested event loop until the dialog closes,
// and returns none on cancel.
std::optional<QUrl> SettingsView::chooseDesktopEntry(QWidget* window) {
    QFileDialog dialog(window, localized("Choose an application to ignore"),
                       QStringLiteral("/usr/share/applications"));
    // Set before the other properties, because it decides which dialog they apply to. The sidebar
    // places below need Qt's own dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(localized("Applications (*.desktop)"));
    dialog.setLabelText(QFileDialog::Accept, localized("Ignore Application"));
    dialog.setWindowModality(Qt::WindowModal);
    // Applications installed for this user and by Flatpak live beside the system's.
    QList<QUrl> places{QUrl::fromLocalFile(QStringLiteral("/usr/share/applications"))};
    for (const QString& folder : {Paths::dataHome() + QStringLiteral("/applications"),
                                  Paths::dataHome() + QStringLiteral("/flatpak/exports/share/applications"),
                                  QStringLiteral("/var/lib/flatpak/exports/share/applications")}) {
        // A folder that does not exist gets no sidebar entry.
        if (QDir(folder).exists())
            places.append(QUrl::fromLocalFile(folder));
    }
    dialog.setSidebarUrls(places);
    // The second test keeps first() from being called on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}

void SettingsView::copySyncCode() {
    // The code is a secret: marked so that our own monitor and other clipboard histories leave it alone.
    Pasteboard::Item item;
    item.setString(m_model.syncCode());
    item.setData(Pasteboard::passwordManagerHintType, Pasteboard::passwordManagerSecretHint);
    item.setData(Pasteboard::concealedType, QByteArray());
    // The text and both marks go out as one item in one write, so the code is not placed on the
    // clipboard ahead of its marks.
    m_model.pasteboard().write(item);
    m_didCopyCode = true;
    refreshPairingCard();
    // Each copy its own wait; none cancels another, so the first to end ends the feedback.
    QTimer::singleShot(copyFeedbackMilliseconds, this, [this] {
        m_didCopyCode = false;
        refreshPairingCard();
    });
}

void SettingsView::askToRegenerate() {
    // The question may run a nested event loop in which the page is destroyed. The pointer is then
    // null, and it is tested before the page is used again.
    const QPointer<SettingsView> self(this);
    // An unset callback counts as a refusal, so the code is not replaced without a yes.
    const bool confirmed = regenerateConfirmation && regenerateConfirmation(window());
    if (self && confirmed)
        regenerateSyncCode();
}

// Replaces the code without asking; askToRegenerate puts the question first. applySyncCode takes
// no argument, so the new code has to be in the model before it is called.
void SettingsView::regenerateSyncCode() {
    m_model.setSyncCode(generateSyncCode());
    m_model.applySyncCode();
}

void SettingsView::showManualEntry() {
    m_manualField->clear();
    // Needed because clearing a field that is already empty sends no textChanged.
    refreshManualEntry();
    // Returns at once, unlike exec; the result comes later through the sheet's buttons or the
    // Return key.
    m_sheet->open();
    m_manualField->setFocus();
}

// Reached from the button and from Return in the field. Return works even while the button is
// disabled, so blank text is turned away here as well. The code then takes the same two steps as a
// generated one, and the sheet closes.
void SettingsView::connectManualCode() {
    const QString trimmed = m_manualField->text().trimmed();
    if (trimmed.isEmpty())
        return;
    m_model.setSyncCode(trimmed);
    m_model.applySyncCode();
    m_sheet->accept();
}

void SettingsView::chooseApplicationToIgnore() {
    // As in askToRegenerate, the page may be gone once the chooser returns, so this is tested
    // before the model is reached through it.
    const QPointer<SettingsView> self(this);
    const std::optional<QUrl> chosen = applicationChooser ? applicationChooser(window()) : std::nullopt;
    if (!self || !chosen)
        return;
    // Success needs nothing more here, as the list follows the model's signal. A refusal is
    // reported through the model's alert message rather than a box of its own.
    if (!m_model.excludeApplicationAt(*chosen))
        m_model.setAlertMessage(cannotIgnoreText());
}

// Answers from the model, since a widget's isVisible is also false while its window is hidden.
bool SettingsView::showsPairingCard() const {
    return m_model.cloudSyncEnabled();
}

// Asks the model for the same reason, not the label's visibility.
QString SettingsView::ignoredEmptyText() const {
    return m_model.excludedBundleIDs().isEmpty() ? m_ignoredEmpty->text() : QString();
}

// Walks the layout, so the rows come in the order they were added. Old rows that wait for deletion
// have already left the layout, while a search through the frame's children could still find them.
QList<QWidget*> SettingsView::ignoredRows() const {
    QList<QWidget*> rows;
    for (int index = 0; index < m_ignoredList->count(); ++index) {
        QWidget* widget = m_ignoredList->itemAt(index)->widget();
        if (widget && widget->objectName() == QLatin1StringView("ignoredApplication"))
            rows.append(widget);
    }
    return rows;
}

// One less than the number of rows, or 0 for an empty list: three rows give 2, a single row gives
// 0.
int SettingsView::ignoredDividerCount() const {
    int count = 0;
    for (int index = 0; index < m_ignoredList->count(); ++index) {
        QWidget* widget = m_ignoredList->itemAt(index)->widget();
        if (widget && widget->objectName() == QLatin1StringView("ignoredDivider"))
            ++count;
    }
    return count;
}
