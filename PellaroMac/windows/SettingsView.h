#pragma once

#include "ClipboardAppModel.h"

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class OptionalTextAlert;
class PairingCard;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SwitchRow;
class TransferFolderSection;

// The settings window's page: cloud sync with the pairing card, the save folder, launch at login and
// the ignored applications. Every setting it shows is the model's, and every change goes through a
// model operation; the page itself keeps only its transient state (the manual-entry sheet and its
// text, the copied flag). Each model change redraws only the part that shows it.
class SettingsView final : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool didCopyCode READ didCopyCode)
    Q_PROPERTY(bool showsPairingCard READ showsPairingCard)
    Q_PROPERTY(QString ignoredEmptyText READ ignoredEmptyText)

public:
    static constexpr int pageWidth = 520;
    static constexpr int minimumPageHeight = 500;
    static constexpr int sheetWidth = 400;
    static constexpr int iconSide = 28;
    static constexpr int copyFeedbackMillisecondsDefault = 2000;

    explicit SettingsView(ClipboardAppModel& model, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Asks whether to replace the sync code; true for "Generate New Code".
    std::function<bool(QWidget* window)> regenerateConfirmation;
    // Picks an application's desktop entry to ignore; none when cancelled.
    std::function<std::optional<QUrl>(QWidget* window)> applicationChooser;
    int copyFeedbackMilliseconds = copyFeedbackMillisecondsDefault;

    static bool confirmRegenerate(QWidget* window);
    static std::optional<QUrl> chooseDesktopEntry(QWidget* window);
    static QString cannotIgnoreText();

    // The page's actions.
    void copySyncCode();
    void askToRegenerate();
    void regenerateSyncCode();
    void showManualEntry();
    void connectManualCode();
    void chooseApplicationToIgnore();

    bool didCopyCode() const { return m_didCopyCode; }
    bool showsPairingCard() const;
    // "No applications are ignored yet." while the list is empty; empty otherwise.
    QString ignoredEmptyText() const;

    SwitchRow* cloudSyncRow() const { return m_cloudSync; }
    SwitchRow* launchAtLoginRow() const { return m_launchAtLogin; }
    PairingCard* pairingCard() const { return m_pairingCard; }
    TransferFolderSection* folderSection() const { return m_folderSection; }
    QToolButton* addApplicationButton() const { return m_addButton; }
    // The add menu as it is built each time it opens.
    QMenu* addApplicationMenu() const { return m_addMenu; }
    void rebuildAddMenu();
    // Each listed application's row, in order; its remove button carries the tooltip.
    QList<QWidget*> ignoredRows() const;
    int ignoredDividerCount() const;
    QDialog* manualEntrySheet() const { return m_sheet; }
    QLineEdit* manualCodeField() const { return m_manualField; }
    QPushButton* connectButton() const { return m_connectButton; }
    QLabel* manualProblemLine() const { return m_manualProblem; }
    OptionalTextAlert* alert() const { return m_alert; }

private:
    QWidget* makeCloudSyncGroup();
    QWidget* makeLaunchAtLoginGroup();
    QWidget* makeIgnoredApplicationsGroup();
    void makeManualEntrySheet();
    void refreshCloudSync();
    void refreshPairingCard();
    void refreshIgnoredApplications();
    void refreshManualEntry();

    ClipboardAppModel& m_model;
    bool m_didCopyCode = false;
    SwitchRow* m_cloudSync = nullptr;
    QFrame* m_pairingDivider = nullptr;
    PairingCard* m_pairingCard = nullptr;
    TransferFolderSection* m_folderSection = nullptr;
    SwitchRow* m_launchAtLogin = nullptr;
    QToolButton* m_addButton = nullptr;
    QMenu* m_addMenu = nullptr;
    QVBoxLayout* m_ignoredList = nullptr;
    QFrame* m_ignoredListFrame = nullptr;
    QLabel* m_ignoredEmpty = nullptr;
    QDialog* m_sheet = nullptr;
    QLineEdit* m_manualField = nullptr;
    QLabel* m_manualProblem = nullptr;
    QPushButton* m_connectButton = nullptr;
    OptionalTextAlert* m_alert = nullptr;
};
