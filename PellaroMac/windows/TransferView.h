#pragma once

#include "ClipboardAppModel.h"
#include "windows/TransferFolderSection.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcorotask.h>

class MacTransferStore;
class OptionalTextAlert;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class SymbolLabel;
class TransferMessageList;
class TransferPreviewCache;

// The transfer window's content: a header with the connection's state, badge, save-folder menu and
// the clear and settings buttons; then, while cloud sync is on, the conversation and a composer, else
// a placeholder that explains pairing. The whole window takes dropped files while sync is on. It
// keeps only its own draft, drop highlight and confirmation; the conversation, the sending flag, the
// error and the save folder are the store's. Everything it shows of others is plain text.
class TransferView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText)
    Q_PROPERTY(QString statusColorRole READ statusColorRole)
    Q_PROPERTY(QString badgeText READ badgeText)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted)
    Q_PROPERTY(QString draftText READ draftText WRITE setDraftText)

public:
    using Status = ClipboardSyncCoordinator::Status;
    using LocalServerInfo = ClipboardSyncCoordinator::LocalServerInfo;

    // The connection badge's look.
    struct Badge {
        QString text;
        QString symbolName;
        bool semibold = false;
        QString foregroundRole;
        QString backgroundRole;
        double backgroundOpacity = 0;

        bool operator==(const Badge&) const = default;
    };

    static constexpr int minimumComposerLines = 1;
    static constexpr int maximumComposerLines = 5;

    TransferView(ClipboardAppModel& model, MacTransferStore& transfer, QWidget* parent = nullptr);
    ~TransferView() override;

    // The window's dialogs, each with its real default; tests replace them.
    std::function<QList<QUrl>(QWidget* window)> filePicker;
    std::function<bool(QWidget* window)> clearConfirmation;
    TransferFolderSection::FolderChooser folderChooser;
    TransferFolderSection::RefusalPresenter refusalPresenter;

    // The header's rules, first match wins.
    static QString statusColorRole(bool cloudSyncEnabled, const Status& status, const LocalServerInfo& info);
    static QString statusText(bool cloudSyncEnabled, const Status& status, const LocalServerInfo& info);
    static Badge badge(const LocalServerInfo& info);
    static QString clearConfirmationText();
    static QList<QUrl> pickFiles(QWidget* window);
    static bool confirmClear(QWidget* window);

    QString statusText() const;
    QString statusColorRole() const;
    // Empty while sync is off.
    QString badgeText() const;
    bool isDropTargeted() const { return m_isDropTargeted; }
    QString draftText() const;
    void setDraftText(const QString& text);
    bool canSendDraft() const;

    // The actions.
    void sendDraft();
    void pickFilesToSend();
    void sendCurrentClipboard();
    void askToClear();
    // What a drop of these URLs does: one send per file: URL, in order; none while sync is off.
    bool handleDrop(const QList<QUrl>& urls);

    TransferMessageList* messageList() const { return m_list; }
    QPlainTextEdit* composer() const { return m_composer; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* attachButton() const { return m_attach; }
    QToolButton* clipboardButton() const { return m_clipboard; }
    QToolButton* folderButton() const { return m_folderButton; }
    QMenu* folderMenu() const { return m_folderMenu; }
    void rebuildFolderMenu();
    QToolButton* clearButton() const { return m_clear; }
    QToolButton* settingsButton() const { return m_settings; }
    QWidget* pairingPlaceholder() const { return m_placeholder; }
    QWidget* conversation() const { return m_conversation; }
    QWidget* dropOverlay() const { return m_overlay; }
    QLabel* dropCaption() const { return m_dropCaption; }
    QWidget* badgeView() const { return m_badge; }
    OptionalTextAlert* alert() const { return m_alert; }
    TransferPreviewCache& previews() const { return *m_previews; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeConversation();
    QWidget* makePlaceholder();
    QWidget* makeOverlay();
    void refreshSyncState();
    void refreshStatus();
    void refreshMessages();
    void refreshSending();
    void refreshFolder();
    void refreshComposer();
    void setDropTargeted(bool targeted);
    void restoreDraft(const QString& draft);

    static QCoro::Task<> sendText(QPointer<TransferView> self, QPointer<MacTransferStore> transfer,
                                  QString text);

    ClipboardAppModel& m_model;
    MacTransferStore& m_transfer;
    std::unique_ptr<TransferPreviewCache> m_previews;
    bool m_isDropTargeted = false;
    QWidget* m_dot = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_badge = nullptr;
    SymbolLabel* m_badgeLabel = nullptr;
    QToolButton* m_folderButton = nullptr;
    QMenu* m_folderMenu = nullptr;
    QToolButton* m_clear = nullptr;
    QToolButton* m_settings = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_conversation = nullptr;
    TransferMessageList* m_list = nullptr;
    QPlainTextEdit* m_composer = nullptr;
    QToolButton* m_attach = nullptr;
    QToolButton* m_clipboard = nullptr;
    QToolButton* m_send = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_overlay = nullptr;
    QLabel* m_dropCaption = nullptr;
    OptionalTextAlert* m_alert = nullptr;
};
