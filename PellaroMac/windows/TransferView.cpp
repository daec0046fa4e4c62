/*
 * Builds the transfer window's widgets and keeps them in step with the app model (sync,
 * connection) and the store (messages, sending, save folder, errors). State flows one way: a
 * button, key or drop calls the store or model, their change signals run a refresh method, and
 * that method reads the current values again and redraws its part. The draft runs through
 * sendDraft, which empties the field, and sendText, which puts the text back if the send fails.
 * The widgets must be built before the first refresh, since the refresh methods use the member
 * pointers without checking them.
 */
#include "windows/TransferView.h"

#include "history/ClipboardNotifications.h"
#include "platform/FilePath.h"
#include "platform/NotificationCenter.h"
#include "platform/OptionalTextAlert.h"
#include "platform/SymbolIcon.h"
#include "transfer/MacTransferStore.h"
#include "windows/MacTransferBubble.h"
#include "windows/SymbolLabel.h"
#include "windows/TransferMessageList.h"
#include "windows/TransferPreviewCache.h"
#include "windows/ViewKit.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The translation context. Qt looks strings up by context and source text together, so changing
// this name would leave existing translations unfound and show the source text.
constexpr const char* kContext = "TransferView";

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// The tool tip doubles as the accessible name, because a button that shows only an icon has no
// text for a screen reader. The symbol's name is set on the button beside the icon itself.
QToolButton* toolButton(const QString& symbolName, const QString& toolTip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcon::icon(symbolName));
    SymbolIcon::setSymbolName(button, symbolName);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setAutoRaise(true);
    return button;
}

QColor barColor() {
    return QColor(246, 246, 246);
}

// One local file is enough to accept a drag. With one web link and one file the answer is true,
// and handleDrop later leaves the link out.
bool hasFileURL(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

// The preview cache is made in the initializer list because makeConversation hands its raw pointer
// to the message list. The dialog functions get their defaults here and are looked up when an
// action runs, so they can be replaced after construction.
TransferView::TransferView(ClipboardAppModel& model, MacTransferStore& transfer, QWidget* parent)
    : QWidget(parent), filePicker(pickFiles), clearConfirmation(confirmClear),
      folderChooser(TransferFolderSection::runFolderDialog),
      refusalPresenter(TransferFolderSection::showRefusal), m_model(model), m_transfer(transfer),
      m_previews(std::make_unique<TransferPreviewCache>()) {
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(ViewKit::divider(this));
    m_body = new QStackedWidget(this);
    m_body->addWidget(makeConversation());
    m_body->addWidget(makePlaceholder());
    column->addWidget(m_body, 1);
    // The overlay goes into no layout, so that it can cover the whole view; setDropTargeted and
    // resizeEvent set its geometry by hand. It has to exist before the refreshes below, which hide
    // it and fill its caption.
    makeOverlay();

    // The alert gets two callbacks into the store, one that reads the error and one that clears
    // it, so the view keeps no copy of the message.
    m_alert = new OptionalTextAlert(
        this, localized("Transfer"), [this] { return m_transfer.errorMessage(); },
        [this] { m_transfer.setErrorMessage(std::nullopt); });

    // Turning sync on or off changes the page as well as the status line; the next two signals
    // touch only the status line, badge and drop caption.
    connect(&model, &ClipboardAppModel::cloudSyncEnabledChanged, this, [this] { refreshSyncState(); });
    connect(&model, &ClipboardAppModel::syncStatusChanged, this, [this] { refreshStatus(); });
    connect(&model, &ClipboardAppModel::localServerInfoChanged, this, [this] { refreshStatus(); });
    connect(&transfer, &MacTransferStore::messagesChanged, this, [this] { refreshMessages(); });
    connect(&transfer, &MacTransferStore::isSendingChanged, this, [this] { refreshSending(); });
    connect(&transfer, &MacTransferStore::downloadDirectoryChanged, this, [this] { refreshFolder(); });
    connect(&transfer, &MacTransferStore::errorMessageChanged, m_alert, &OptionalTextAlert::refresh);
    // The connections above report later changes only, so each part is filled once here from the
    // current state.
    refreshSyncState();
    refreshMessages();
    refreshSending();
    refreshFolder();
}

// Defined here and not in the header, because the unique_ptr needs the complete
// TransferPreviewCache to delete it and the header only declares that class.
TransferView::~TransferView() = default;

// Creates the status text, the badge and the folder button without their wording. refreshStatus
// and refreshFolder supply it, so the header shows nothing useful until they have run.
QWidget* TransferView::makeHeader() {
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette bar = header->palette();
    bar.setColor(QPalette::Window, barColor());
    header->setPalette(bar);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(ViewKit::label(localized("Transfer"), TextStyles::transferTitle));
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_dot = new QFrame(header);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    // Half of this side, 4, is the border radius that refreshStatus gives the dot, which makes it
    // round. Change both together.
    m_dot->setFixedSize(8, 8);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = ViewKit::label(QString(), TextStyles::caption, QStringLiteral("secondary"), header);
    m_status->setObjectName(QStringLiteral("statusText"));
    // Ignored keeps a long status from widening the window: the label takes the width the row
    // leaves over, and refreshStatus cuts the text to fit it.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusRow->addWidget(m_status, 1);
    titles->addLayout(statusRow);
    row->addLayout(titles, 1);

    QFrame* badge = new QFrame(header);
    badge->setObjectName(QStringLiteral("connectionBadge"));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(8, 4, 8, 4);
    m_badgeLabel =
        new SymbolLabel(QString(), QString(), TextStyles::captionSemibold, QStringLiteral("green"), badge);
    badgeLayout->addWidget(m_badgeLabel);
    m_badge = badge;
    row->addWidget(badge, 0, Qt::AlignVCenter);

    m_folderButton = toolButton(QStringLiteral("folder"), QString(), header);
    // InstantPopup opens the menu on the press itself; the button has no action of its own.
    m_folderButton->setPopupMode(QToolButton::InstantPopup);
    m_folderMenu = new QMenu(m_folderButton);
    // The menu is built each time it is about to open, so its path and its reset item match the
    // store at that moment.
    connect(m_folderMenu, &QMenu::aboutToShow, this, [this] { rebuildFolderMenu(); });
    m_folderButton->setMenu(m_folderMenu);
    row->addWidget(m_folderButton);
    m_clear = toolButton(QStringLiteral("trash"), localized("Clear transfer history"), header);
    connect(m_clear, &QToolButton::clicked, this, [this] { askToClear(); });
    row->addWidget(m_clear);
    m_settings = toolButton(QStringLiteral("qrcode"), localized("Pairing & Settings"), header);
    connect(m_settings, &QToolButton::clicked, this,
            [] { NotificationCenter::defaultCenter()->post(NotificationName::showSettings); });
    row->addWidget(m_settings);
    return header;
}

// Builds the message list above the composer row. refreshComposer comes last because it needs both
// the text field and the send button.
QWidget* TransferView::makeConversation() {
    m_conversation = new QWidget(this);
    auto* column = new QVBoxLayout(m_conversation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new TransferMessageList(m_previews.get(), &m_model.pasteboard(), m_conversation);
    // The list reports what was chosen for a message and the view passes it to the store; a
    // resulting change in the list comes back through messagesChanged.
    m_list->onSaveAs = [this](const RoomMessage& message) { m_transfer.saveFileAs(message); };
    m_list->onDelete = [this](const RoomMessage& message) { m_transfer.deleteMessage(message); };
    column->addWidget(m_list, 1);
    column->addWidget(ViewKit::divider(m_conversation));

    auto* composer = new QWidget(m_conversation);
    composer->setAutoFillBackground(true);
    QPalette bar = composer->palette();
    bar.setColor(QPalette::Window, barColor());
    composer->setPalette(bar);
    auto* row = new QHBoxLayout(composer);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    m_attach = toolButton(QStringLiteral("paperclip"), localized("Send File…"), composer);
    m_clipboard =
        toolButton(QStringLiteral("doc.on.clipboard"), localized("Send Current Clipboard"), composer);
    for (QToolButton* button : {m_attach, m_clipboard}) {
        button->setAutoRaise(false);
        button->setFixedSize(30, 30);
        row->addWidget(button, 0, Qt::AlignBottom);
    }
    connect(m_attach, &QToolButton::clicked, this, [this] { pickFilesToSend(); });
    connect(m_clipboard, &QToolButton::clicked, this, [this] { sendCurrentClipboard(); });

    m_composer = new QPlainTextEdit(composer);
    m_composer->setPlaceholderText(localized("Type a message or drop files…"));
    m_composer->setFont(TextStyles::body.font());
    // Tab moves on to the next control instead of being typed into the draft.
    m_composer->setTabChangesFocus(true);
    m_composer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_composer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_composer->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0, 0, 0, 0.05); border: "
                                             "none; border-radius: 10px; padding: 4px 6px; }"));
    // Drops go to the window, which sends files; the field takes none of its own.
    m_composer->setAcceptDrops(false);
    // A text edit receives drags through its viewport, so that has to refuse them too. A refused
    // drag then goes up the parents to this view's own drag handlers.
    m_composer->viewport()->setAcceptDrops(false);
    // Lets eventFilter see Return before the text field turns it into a line break.
    m_composer->installEventFilter(this);
    // Each edit can change both whether the draft may be sent and how many lines the field needs.
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] { refreshComposer(); });
    row->addWidget(m_composer, 1, Qt::AlignBottom);

    m_send = toolButton(QStringLiteral("arrow.up.circle.fill"), localized("Send"), composer);
    m_send->setFixedSize(28, 28);
    m_send->setIconSize(QSize(24, 24));
    connect(m_send, &QToolButton::clicked, this, [this] { sendDraft(); });
    row->addWidget(m_send, 0, Qt::AlignBottom);
    column->addWidget(composer);
    refreshComposer();
    return m_conversation;
}

// The page shown while sync is off. Its first button turns sync on and then asks for the settings
// window; the second only asks for that window.
QWidget* TransferView::makePlaceholder() {
    m_placeholder = new QWidget(this);
    auto* column = new QVBoxLayout(m_placeholder);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(16);
    column->addStretch(1);
    QFrame* circle =
        ViewKit::roundedPanel(QStringLiteral("placeholderSymbol"), 36,
                              ViewKit::tinted(TextColors::accent, 0.12), QColor(), m_placeholder);
    circle->setFixedSize(72, 72);
    auto* circleLayout = new QVBoxLayout(circle);
    auto* symbol = new QLabel(circle);
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("iphone.and.arrow.forward"),
                                         TextStyles::placeholderSymbol.pixelSize, TextColors::accent,
                                         devicePixelRatioF()));
    circleLayout->addWidget(symbol, 0, Qt::AlignCenter);
    column->addWidget(circle, 0, Qt::AlignHCenter);
    QLabel* title =
        ViewKit::label(localized("Pair with iPhone to Start Transferring"), TextStyles::title3Semibold);
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* text = ViewKit::wrappingLabel(
        localized(
            "Enable Sync to generate a private pairing QR code. When on the same Wi-Fi, messages and large "
            "files transfer directly over your local network."),
        TextStyles::callout, QStringLiteral("secondary"));
    text->setAlignment(Qt::AlignHCenter);
    text->setMaximumWidth(360);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    QPushButton* enable = ViewKit::button(localized("Enable Sync & Pair"));
    enable->setObjectName(QStringLiteral("enableSync"));
    QPushButton* open = ViewKit::button(localized("Open Settings"));
    open->setObjectName(QStringLiteral("openSettings"));
    buttons->addWidget(enable);
    buttons->addWidget(open);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    connect(enable, &QPushButton::clicked, this, [this] {
        m_model.setCloudSyncEnabled(true);
        NotificationCenter::defaultCenter()->post(NotificationName::showSettings);
    });
    connect(open, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter()->post(NotificationName::showSettings); });
    return m_placeholder;
}

// Builds the hidden veil shown while files are dragged over the window. It is a child of the view
// itself, not of a page, so it covers the header as well.
QWidget* TransferView::makeOverlay() {
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("dropOverlay"));
    // The veil is only there to be seen: pointer events pass through it to the widgets below.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_overlay->setAutoFillBackground(true);
    QPalette veil = m_overlay->palette();
    // At 0.86 opacity the window stays faintly visible through the white.
    veil.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.86f));
    m_overlay->setPalette(veil);
    auto* outer = new QVBoxLayout(m_overlay);
    outer->setContentsMargins(20, 20, 20, 20);
    auto* box = new QFrame(m_overlay);
    box->setObjectName(QStringLiteral("dropBox"));
    // The selector names the box because QLabel is a QFrame too; a plain QFrame rule would draw
    // the dashed border around the labels inside as well.
    box->setStyleSheet(
        QStringLiteral("QFrame#dropBox { border: 2px dashed rgb(0, 122, 255); border-radius: 18px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(10);
    column->addStretch(1);
    auto* symbol = new QLabel(box);
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("arrow.down.doc.fill"),
                                         TextStyles::dropSymbol.pixelSize, TextColors::accent,
                                         devicePixelRatioF()));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(ViewKit::label(localized("Drop files to send"), TextStyles::headline), 0,
                      Qt::AlignHCenter);
    m_dropCaption = ViewKit::label(QString(), TextStyles::caption, QStringLiteral("secondary"), box);
    column->addWidget(m_dropCaption, 0, Qt::AlignHCenter);
    column->addStretch(1);
    outer->addWidget(box);
    m_overlay->hide();
    return m_overlay;
}

// LAN clients outrank cloud peers, and both outrank the status itself. With sync on, no LAN
// client, two cloud peers and a status of connecting, the result is blue and not orange.
QString TransferView::statusColorRole(bool cloudSyncEnabled, const Status& status,
                                      const LocalServerInfo& info) {
    if (!cloudSyncEnabled)
        return QStringLiteral("secondary");
    if (info.lanClientCount >= 1)
        return QStringLiteral("green");
    if (info.remoteCloudPeerCount > 0)
        return QStringLiteral("blue");
    // Reached only when neither a LAN client nor a cloud peer is counted. There is no default, so
    // a compiler that checks switches can point out a new status case; until it is handled here it
    // would show as secondary.
    switch (status.kind) {
    case Status::Case::connecting:
        return QStringLiteral("orange");
    case Status::Case::connected:
    case Status::Case::lanConnected:
        return QStringLiteral("green");
    case Status::Case::notConfigured:
    case Status::Case::disconnected:
        break;
    }
    return QStringLiteral("secondary");
}

// Follows the same order as the colour, with one more step for the endpoint. An endpoint and one
// cloud peer but no LAN client give the cloud text, because the peer is checked first.
QString TransferView::statusText(bool cloudSyncEnabled, const Status& status, const LocalServerInfo& info) {
    if (!cloudSyncEnabled)
        return localized("Pair with your iPhone to transfer over LAN or Cloud");
    const std::optional<QString> endpoint = info.primaryEndpoint();
    if (info.lanClientCount >= 1)
        return endpoint ? localized("LAN Direct · %1").arg(*endpoint) : localized("LAN Direct connected");
    if (info.remoteCloudPeerCount > 0)
        return localized("Cloud Relay · iPhone online remotely");
    // Here the endpoint hides the status's own text, while the dot still follows status.kind.
    // While connecting with a known endpoint, the line reads LAN Ready beside an orange dot.
    if (endpoint)
        return localized("LAN Ready · %1").arg(*endpoint);
    return status.text();
}

// Knows nothing of the sync switch; refreshStatus hides the badge while sync is off, and badgeText
// returns an empty string then.
TransferView::Badge TransferView::badge(const LocalServerInfo& info) {
    if (info.lanClientCount >= 1)
        return Badge{localized("LAN Direct"),
                     QStringLiteral("bolt.horizontal.fill"),
                     true,
                     QStringLiteral("green"),
                     QStringLiteral("green"),
                     0.14};
    // The fallback when neither kind of peer is counted. It does not look at the endpoint, so the
    // badge can say LAN Ready while the status line shows another text.
    if (info.remoteCloudPeerCount < 1)
        return Badge{localized("LAN Ready"),      QStringLiteral("wifi"),    false,
                     QStringLiteral("secondary"), QStringLiteral("primary"), 0.06};
    return Badge{localized("Cloud Relay"), QStringLiteral("icloud.fill"), true,
                 QStringLiteral("blue"),   QStringLiteral("blue"),        0.14};
}

QString TransferView::clearConfirmationText() {
    return localized(
        "This removes all messages and Pellaro's copies of their files from this computer. Files in "
        "the save folder stay.");
}

// Runs its own event loop until the dialog closes. Cancelling gives an empty list, which
// pickFilesToSend takes as nothing to send.
QList<QUrl> TransferView::pickFiles(QWidget* window) {
    QFileDialog dialog(window);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedUrls();
}

bool TransferView::confirmClear(QWidget* window) {
    return ViewKit::confirmDestructive(window, localized("Clear transfer history?"), clearConfirmationText(),
                                       localized("Clear History"));
}

// Picks the page for the sync state, then refreshes the status, since its text, its colour and the
// badge depend on the same switch.
void TransferView::refreshSyncState() {
    const bool on = m_model.cloudSyncEnabled();
    m_body->setCurrentWidget(on ? m_conversation : m_placeholder);
    // Sync can go off in the middle of a drag; this takes the overlay down and clears the flag
    // without waiting for the drag to leave.
    if (!on)
        setDropTargeted(false);
    refreshStatus();
}

// Reads switch, status and server info once and derives the dot, text, badge and drop caption from
// those same values, so they agree with each other.
void TransferView::refreshStatus() {
    const bool on = m_model.cloudSyncEnabled();
    const Status status = m_model.syncStatus();
    const LocalServerInfo info = m_model.localServerInfo();
    const QString text = statusText(on, status, info);
    // Cuts the text to the label's present width, which is why resizeEvent calls this method
    // again. A label that is narrower than 40 pixels, as one not yet laid out may be, is treated
    // as 40 wide.
    m_status->setText(
        m_status->fontMetrics().elidedText(text, Qt::ElideRight, std::max(40, m_status->width())));
    // The label may hold a shortened text, so the whole one is kept as a property, and
    // statusText() reads it there. The dot's colour role below is kept in the same way for
    // statusColorRole().
    m_status->setProperty("fullText", text);
    const QString role = statusColorRole(on, status, info);
    m_dot->setProperty(ViewKit::colorRoleProperty, role);
    const QColor dot = TextColors::named(role);
    m_dot->setStyleSheet(
        QStringLiteral("QFrame#statusDot { background: rgba(%1, %2, %3, %4); border-radius: 4px; }")
            .arg(dot.red())
            .arg(dot.green())
            .arg(dot.blue())
            .arg(dot.alphaF()));
    m_badge->setVisible(on);
    const Badge look = badge(info);
    m_badgeLabel->setSymbolName(look.symbolName);
    m_badgeLabel->setText(look.text);
    m_badgeLabel->setColorRole(look.foregroundRole);
    m_badgeLabel->textLabel()->setFont(look.semibold ? TextStyles::captionSemibold.font()
                                                     : TextStyles::captionMedium.font());
    const QColor fill = ViewKit::tinted(TextColors::named(look.backgroundRole), look.backgroundOpacity);
    // As with the drop box, the selector names the badge so that the fill does not spread to
    // frames and labels inside it.
    m_badge->setStyleSheet(
        QStringLiteral("QFrame#connectionBadge { background: rgba(%1, %2, %3, %4); border-radius: 10px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    m_dropCaption->setText(info.lanClientCount > 0 ? localized("Will transfer directly over LAN")
                                                   : localized("End-to-end encrypted transfer"));
}

// Hands the list the store's complete conversation on each change. The clear button is shown only
// while there is something to clear.
void TransferView::refreshMessages() {
    m_list->setMessages(m_transfer.messages());
    m_clear->setVisible(!m_transfer.messages().isEmpty());
}

// A running send blocks files and the clipboard button, but the text field stays usable;
// refreshComposer looks after the send button.
void TransferView::refreshSending() {
    const bool sending = m_transfer.isSending();
    m_attach->setEnabled(!sending);
    m_clipboard->setEnabled(!sending);
    refreshComposer();
}

void TransferView::refreshFolder() {
    m_folderButton->setToolTip(
        localized("Auto-save folder: %1")
            .arg(FilePath::abbreviatingHome(m_transfer.downloadDirectory().toLocalFile())));
}

// Clearing the menu deletes the actions it owns along with their connections, so repeated
// rebuilding does not pile up handlers.
void TransferView::rebuildFolderMenu() {
    m_folderMenu->clear();
    QAction* path =
        m_folderMenu->addAction(FilePath::abbreviatingHome(m_transfer.downloadDirectory().toLocalFile()));
    // This entry only displays the current path, so it cannot be chosen.
    path->setEnabled(false);
    m_folderMenu->addSeparator();
    QAction* open =
        m_folderMenu->addAction(SymbolIcon::icon(QStringLiteral("folder")), localized("Open Save Folder"));
    connect(open, &QAction::triggered, this, [this] { m_transfer.openDownloadDirectory(); });
    QAction* change = m_folderMenu->addAction(SymbolIcon::icon(QStringLiteral("folder.badge.gearshape")),
                                              localized("Change Save Folder…"));
    connect(change, &QAction::triggered, this, [this] {
        TransferFolderSection::chooseFolder(m_transfer, window(), folderChooser, refusalPresenter);
    });
    // Resetting is offered only when a custom folder is in use; otherwise there is nothing to go
    // back from.
    if (m_transfer.isUsingCustomDownloadDirectory()) {
        QAction* reset = m_folderMenu->addAction(SymbolIcon::icon(QStringLiteral("arrow.counterclockwise")),
                                                 localized("Reset Default Folder"));
        connect(reset, &QAction::triggered, this, [this] { m_transfer.resetDownloadDirectory(); });
    }
}

// Sets the send button's look and the field's height. While sending, the button shows circling
// arrows in the secondary colour; with a blank draft, the up arrow in the same colour at 40
// percent; with a draft ready, the up arrow in the accent colour.
void TransferView::refreshComposer() {
    const bool sending = m_transfer.isSending();
    const bool sendable = canSendDraft();
    m_send->setEnabled(sendable && !sending);
    const QString symbol =
        sending ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("arrow.up.circle.fill");
    const QString role = sending || !sendable ? QStringLiteral("secondary") : QStringLiteral("accent");
    QColor color = TextColors::named(role);
    if (!sending && !sendable)
        color.setAlphaF(0.4f);
    m_send->setIcon(QIcon(SymbolIcon::pixmap(symbol, 24, color, devicePixelRatioF())));
    SymbolIcon::setSymbolName(m_send, symbol);
    m_send->setProperty(ViewKit::colorRoleProperty, role);
    // From one to five lines, then it scrolls.
    const QFontMetrics metrics(m_composer->font());
    // Counts wrapped lines, not just paragraphs: three paragraphs of which one wraps onto two
    // lines make 1 + 2 + 1 = 4. A block that has not been laid out yet reports no lines and counts
    // as one.
    int lines = 0;
    for (QTextBlock block = m_composer->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // Eight lines become five, and the field scrolls for the rest.
    lines = std::clamp(lines, minimumComposerLines, maximumComposerLines);
    // With a line spacing of 16 and a document margin of 4, two lines give 32 + 14 + 8 = 54
    // pixels.
    m_composer->setFixedHeight(lines * metrics.lineSpacing() + 14 +
                               2 * static_cast<int>(m_composer->document()->documentMargin()));
}

QString TransferView::statusText() const {
    return m_status->property("fullText").toString();
}

QString TransferView::statusColorRole() const {
    return m_dot->property(ViewKit::colorRoleProperty).toString();
}

QString TransferView::badgeText() const {
    return m_model.cloudSyncEnabled() ? m_badgeLabel->text() : QString();
}

QString TransferView::draftText() const {
    return m_composer->toPlainText();
}

// Replacing the text fires textChanged, so button and height follow without a call here. It also
// leaves the cursor at the start, hence the move to the end.
void TransferView::setDraftText(const QString& text) {
    m_composer->setPlainText(text);
    m_composer->moveCursor(QTextCursor::End);
}

// Trimming serves the test only: a draft of spaces and line breaks does not count, but one with
// text is sent with its outer spaces intact.
bool TransferView::canSendDraft() const {
    return !draftText().trimmed().isEmpty();
}

// Takes the draft and empties the field before the send starts, so the next message can be typed
// meanwhile. It does not look at the sending flag, so Return can send while the button is
// disabled.
void TransferView::sendDraft() {
    const QString draft = draftText();
    if (draft.trimmed().isEmpty())
        return;
    setDraftText(QString());
    sendText(QPointer<TransferView>(this), QPointer<MacTransferStore>(&m_transfer), draft);
}

// Static, with its parameters by value, because the coroutine keeps its own copies across the wait
// and must not rely on the view still existing. QCoro starts the task at once, so the caller need
// not await it.
QCoro::Task<> TransferView::sendText(QPointer<TransferView> self, QPointer<MacTransferStore> transfer,
                                     QString text) {
    if (!transfer)
        co_return;
    const bool sent = co_await transfer->sendText(text);
    // The window may have been closed during the wait, so the guarded pointer is tested again
    // before the text is put back.
    if (self && !sent)
        self->restoreDraft(text);
}

void TransferView::restoreDraft(const QString& draft) {
    // What was typed while the send ran stays, after the draft that failed.
    const QString typed = draftText();
    // If "A" failed and "B" has been typed since, the field becomes "A", a line break and "B",
    // with the cursor at the end so typing can go on.
    setDraftText(typed.isEmpty() ? draft : draft + QLatin1Char('\n') + typed);
}

// The view can be destroyed while the dialog's event loop runs. The guarded pointer is therefore
// tested before m_transfer, a member of this view, is touched. An unset filePicker counts as no
// files.
void TransferView::pickFilesToSend() {
    const QPointer<TransferView> self(this);
    const QList<QUrl> files = filePicker ? filePicker(window()) : QList<QUrl>();
    if (self && !files.isEmpty())
        m_transfer.sendFiles(files);
}

void TransferView::sendCurrentClipboard() {
    m_transfer.sendCurrentClipboard();
}

// Guarded like pickFilesToSend, since the confirmation also waits for the user. Without a
// clearConfirmation function nothing is cleared.
void TransferView::askToClear() {
    const QPointer<TransferView> self(this);
    const bool confirmed = clearConfirmation && clearConfirmation(window());
    if (self && confirmed)
        m_transfer.clearAll();
}

// Returns whether the drop was taken, which dropEvent uses to accept or ignore the event. Two
// files and a web link give true and send the two files; links alone give false.
bool TransferView::handleDrop(const QList<QUrl>& urls) {
    if (!m_model.cloudSyncEnabled())
        return false;
    QList<QUrl> files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (files.isEmpty())
        return false;
    // One send per file, one after another in the order dropped (a file's copy into the store takes
    // its own time, so sends started together would finish in any order); the checks on each file
    // are the store's.
    m_transfer.sendFiles(files);
    return true;
}

// The flag records the drag itself, while the overlay also needs sync to be on. The geometry is
// set again here because no layout does it, and raising puts the overlay above the pages.
void TransferView::setDropTargeted(bool targeted) {
    m_isDropTargeted = targeted;
    const bool shows = targeted && m_model.cloudSyncEnabled();
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(shows);
    if (shows)
        m_overlay->raise();
}

// Qt sends the later move and drop events only to a widget that accepted the enter event, so this
// decides whether the drag is followed at all.
void TransferView::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_model.cloudSyncEnabled() || !hasFileURL(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTargeted(true);
}

void TransferView::dragMoveEvent(QDragMoveEvent* event) {
    // Checked again on each move, because sync may have been turned off since the drag came in.
    if (m_model.cloudSyncEnabled() && hasFileURL(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TransferView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void TransferView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to end here, whether or not
    // the files are taken.
    setDropTargeted(false);
    // The sending happens inside this condition: handleDrop starts it and reports whether there
    // was anything to take.
    if (!event->mimeData() || !handleDrop(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

// Two things depend on the size without a layout's help: the overlay's geometry and the shortened
// status text.
void TransferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    refreshStatus();
}

// Watches the composer's key presses. Only Shift is looked at, so Return with another modifier
// sends too, as does Enter on the keypad.
bool TransferView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_composer && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            // Return sends, also while a send runs; Shift+Return breaks the line.
            sendDraft();
            // Keeps the key from the text field, which would otherwise add a line break to the
            // emptied draft. With a blank draft the key is swallowed as well and nothing happens.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
