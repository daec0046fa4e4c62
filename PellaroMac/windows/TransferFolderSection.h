#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class ElidedPathLabel;
class MacTransferStore;
class QLabel;
class QPushButton;

// The settings page's group for the save folder of received files: its path, "Open", "Choose…" and,
// while a folder of the user's own is set, "Reset". It also holds the one save-folder chooser, which
// the transfer window runs too. It keeps nothing itself: the store holds the choice, and the section
// follows the store's downloadDirectory whoever changes it.
class TransferFolderSection final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString shownPath READ shownPath)
    Q_PROPERTY(bool showsReset READ showsReset)
    Q_PROPERTY(bool showsMissingFolderLine READ showsMissingFolderLine)

public:
    // (window to be modal to, folder to start in) → the chosen folder, or none when cancelled.
    using FolderChooser = std::function<std::optional<QUrl>(QWidget* window, const QUrl& start)>;
    // (window, message) shows a refusal.
    using RefusalPresenter = std::function<void(QWidget* window, const QString& message)>;

    TransferFolderSection(MacTransferStore& transfer, QWidget* parent = nullptr);

    FolderChooser folderChooser;
    RefusalPresenter refusalPresenter;

    // The chooser's steps: pick a folder starting in the current one and make it the save folder; a
    // folder the store refuses (its own storage) is explained and changes nothing.
    static void chooseFolder(MacTransferStore& transfer, QWidget* window, const FolderChooser& chooser,
                             const RefusalPresenter& presenter);
    // The real chooser: a widget file dialog, so its own title and "Select Folder" show.
    static std::optional<QUrl> runFolderDialog(QWidget* window, const QUrl& start);
    static void showRefusal(QWidget* window, const QString& message);
    static QString insideStoreText();

    void chooseFolder();
    void refresh();

    QString shownPath() const;
    bool showsReset() const;
    bool showsMissingFolderLine() const;
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* chooseButton() const { return m_choose; }
    ElidedPathLabel* pathLabel() const { return m_path; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    MacTransferStore& m_transfer;
    QPushButton* m_reset;
    QPushButton* m_open;
    QPushButton* m_choose;
    ElidedPathLabel* m_path;
    QLabel* m_missing;
};
