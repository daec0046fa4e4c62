#pragma once

#include "ClipboardAppModel.h"

#include <QString>
#include <QWidget>

class OptionalTextAlert;
class QLabel;
class QLineEdit;
class QPushButton;
class SwitchRow;
class SymbolLabel;

// The first-run screen: three feature rows, the two preferences that matter at the start (cloud sync
// with its private code, and launch at login), automatic paste, and "Get Started". The sync-code
// field edits a draft of the view's own, set from the model's code whenever that changes; only Get
// Started hands the draft to the model, so typing, toggling or closing never changes the live code.
class OnboardingView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString draftCode READ draftCode)
    Q_PROPERTY(bool showsCodeField READ showsCodeField)
    Q_PROPERTY(bool canGetStarted READ canGetStarted)

public:
    static constexpr int columnWidth = 620;
    static constexpr int iconSide = 76;

    explicit OnboardingView(ClipboardAppModel& model, QWidget* parent = nullptr);
    ~OnboardingView() override;

    void getStarted();

    const QString& draftCode() const { return m_draft; }
    bool showsCodeField() const;
    bool canGetStarted() const;

    QWidget* column() const { return m_column; }
    QLabel* iconView() const { return m_icon; }
    SwitchRow* cloudSyncRow() const { return m_cloudSync; }
    SwitchRow* launchAtLoginRow() const { return m_launchAtLogin; }
    QLineEdit* codeField() const { return m_codeField; }
    QLabel* codeCaption() const { return m_codeCaption; }
    QLabel* problemLine() const { return m_problem; }
    QPushButton* getStartedButton() const { return m_getStarted; }
    QPushButton* automaticPasteButton() const { return m_automaticPaste; }
    SymbolLabel* automaticPasteLabel() const { return m_automaticPasteEnabled; }
    OptionalTextAlert* alert() const { return m_alert; }

private:
    QWidget* makeFeatureCard();
    QWidget* makePreferencesCard();
    void refreshCloudSync();
    void refreshDraft();
    void refreshAccessibility();

    ClipboardAppModel& m_model;
    QString m_draft;
    QWidget* m_column = nullptr;
    QLabel* m_icon = nullptr;
    SwitchRow* m_cloudSync = nullptr;
    SwitchRow* m_launchAtLogin = nullptr;
    QLineEdit* m_codeField = nullptr;
    QLabel* m_codeCaption = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_automaticPaste = nullptr;
    SymbolLabel* m_automaticPasteEnabled = nullptr;
    QPushButton* m_getStarted = nullptr;
    OptionalTextAlert* m_alert = nullptr;
};
