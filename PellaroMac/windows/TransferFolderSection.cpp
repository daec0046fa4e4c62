/*
 * Shows where received files are saved and lets the user change, open or reset that folder. The
 * buttons act on the MacTransferStore, whose downloadDirectoryChanged signal leads back to
 * refresh(), and refresh() reads path and state from the store again. Choosing runs through two
 * replaceable functions, one asking for a folder and one explaining a refusal. The static
 * chooseFolder() needs no section, only a store, a window and those two functions.
 */
#include "windows/TransferFolderSection.h"

#include "platform/FilePath.h"
#include "transfer/MacTransferStore.h"
#include "windows/ElidedPathLabel.h"
#include "windows/SymbolLabel.h"
#include "windows/ViewKit.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Translations are looked up by this context together with the source text; under another name the
// lookup finds nothing and the source text is shown.
constexpr const char* kContext = "TransferFolderSection";

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

// The store is held by reference and must outlive the section. The real dialogs are the defaults
// for both functions, and since they are read at the click, replacing them after construction
// works.
TransferFolderSection::TransferFolderSection(MacTransferStore& transfer, QWidget* parent)
    : QWidget(parent), folderChooser(runFolderDialog), refusalPresenter(showRefusal), m_transfer(transfer) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QFrame* group = ViewKit::roundedPanel(QStringLiteral("transferFolderGroup"), 8, ViewKit::black(0.03),
                                          ViewKit::black(0.08), this);
    outer->addWidget(group);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addWidget(new SymbolLabel(QStringLiteral("folder.badge.gearshape"),
                                      localized("Transfer Save Folder"), TextStyles::rowTitle));
    header->addStretch(1);
    m_reset = ViewKit::button(localized("Reset"));
    m_open = ViewKit::button(localized("Open"));
    m_choose = ViewKit::button(localized("Choose…"));
    for (QPushButton* button : {m_reset, m_open, m_choose}) {
        button->setFont(TextStyles::callout.font());
        header->addWidget(button);
    }
    // The buttons were made without a parent and get one here, when their layout joins the
    // group's.
    column->addLayout(header);

    QFrame* pathRow = ViewKit::roundedPanel(QStringLiteral("transferFolderPath"), 8, ViewKit::black(0.04));
    auto* pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(10, 7, 10, 7);
    pathLayout->setSpacing(8);
    pathLayout->addWidget(new SymbolLabel(QStringLiteral("folder.fill"), QString(), TextStyles::callout,
                                          QStringLiteral("accent")));
    m_path = new ElidedPathLabel(pathRow);
    m_path->setFont(TextStyles::calloutMonospaced.font());
    pathLayout->addWidget(m_path, 1);
    column->addWidget(pathRow);

    m_missing = ViewKit::wrappingLabel(
        localized("This folder does not exist yet. Pellaro creates it for the next file."),
        TextStyles::caption, QStringLiteral("orange"));
    column->addWidget(m_missing);
    column->addWidget(ViewKit::wrappingLabel(
        localized(
            "Photos and files sent from your iPhone or iPad are automatically saved here—no need to open "
            "the Transfer window or save them manually."),
        TextStyles::caption, QStringLiteral("secondary")));

    // Reset calls no refresh() itself; the row follows when the store announces the change.
    connect(m_reset, &QPushButton::clicked, this, [this] { m_transfer.resetDownloadDirectory(); });
    // The folder can appear or vanish while its path stays the same, which is no change of
    // directory to announce, so the missing-folder line is checked again after opening.
    connect(m_open, &QPushButton::clicked, this, [this] {
        m_transfer.openDownloadDirectory();
        refresh();
    });
    connect(m_choose, &QPushButton::clicked, this, [this] { chooseFolder(); });
    connect(&m_transfer, &MacTransferStore::downloadDirectoryChanged, this, [this] { refresh(); });
    // This comes last because it shows or hides m_reset and m_missing, which have to exist and sit
    // in their parent by then; showing a widget without a parent would open it as a window.
    refresh();
}

QString TransferFolderSection::insideStoreText() {
    return localized("That folder belongs to Pellaro's own storage. Choose another folder.");
}

// Blocks in a nested event loop until the dialog closes. Cancelling and accepting with nothing
// selected both give nullopt, so the caller has a single case to handle.
std::optional<QUrl> TransferFolderSection::runFolderDialog(QWidget* window, const QUrl& start) {
    QFileDialog dialog(window, localized("Choose Transfer Save Folder"), start.toLocalFile());
    // The widget dialog is chosen before the mode and labels are set, so that those settings apply
    // to it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, localized("Select Folder"));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty())
        return std::nullopt;
    return dialog.selectedUrls().first();
}

void TransferFolderSection::showRefusal(QWidget* window, const QString& message) {
    QMessageBox box(QMessageBox::Warning, localized("Choose Transfer Save Folder"), message, QMessageBox::Ok,
                    window);
    // Plain text keeps a message that contains markup characters from being shown as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void TransferFolderSection::chooseFolder(MacTransferStore& transfer, QWidget* window,
                                         const FolderChooser& chooser, const RefusalPresenter& presenter) {
    if (!chooser)
        return;
    // The chooser can run an event loop for as long as the dialog is open, and the store may be
    // destroyed in that time. The pointer turns null then, and the choice is dropped.
    const QPointer<MacTransferStore> store(&transfer);
    const std::optional<QUrl> chosen = chooser(window, transfer.downloadDirectory());
    if (!chosen || !store)
        return;
    // An accepted folder needs no further step here. A refusal without a presenter passes
    // silently.
    if (!transfer.setDownloadDirectory(*chosen) && presenter)
        presenter(window, insideStoreText());
}

void TransferFolderSection::chooseFolder() {
    chooseFolder(m_transfer, window(), folderChooser, refusalPresenter);
}

// The label gets the path shortened for the home folder, while the check on disk needs the full
// one. A plain file at that path also counts as missing, because isDir() is true for directories
// only.
void TransferFolderSection::refresh() {
    const QString path = m_transfer.downloadDirectory().toLocalFile();
    m_path->setPath(FilePath::abbreviatingHome(path));
    m_reset->setVisible(m_transfer.isUsingCustomDownloadDirectory());
    m_missing->setVisible(!QFileInfo(path).isDir());
}

void TransferFolderSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The folder may have come or gone while the window was closed.
    refresh();
}

QString TransferFolderSection::shownPath() const {
    return m_path->path();
}

// Asks the store rather than the button, since a button's isVisible() is also false while its
// window is hidden.
bool TransferFolderSection::showsReset() const {
    return m_transfer.isUsingCustomDownloadDirectory();
}

bool TransferFolderSection::showsMissingFolderLine() const {
    return !QFileInfo(m_transfer.downloadDirectory().toLocalFile()).isDir();
}
