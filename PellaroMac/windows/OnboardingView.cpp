/*
 * Builds the first-run screen once, in the constructor, and afterwards only shows, hides, enables
 * and refills the widgets made there. Changes arrive as model signals or as typing in the code
 * field, and each is routed to a refresh method that reads the model and the draft afresh. The
 * refresh for cloud sync ends in the one for the draft, since the switch decides whether a code is
 * needed at all. The way out is getStarted(), which hands over the code if sync is on and then
 * completes onboarding.
 */
#include "windows/OnboardingView.h"

#include "platform/OptionalTextAlert.h"
#include "platform/SymbolIcon.h"
#include "windows/SwitchRow.h"
#include "windows/SymbolLabel.h"
#include "windows/ViewKit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Must stay equal to the context literal in the QT_TRANSLATE_NOOP entries below: those strings are
// extracted under that literal but looked up under this one, and a mismatch would show them
// untranslated.
constexpr const char* kContext = "OnboardingView";

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// Hands back two things: the frame as the result and its layout through column, so the caller can
// fill the card. No parent is passed here; the layout that the card is later added to gives it
// one. The fill is black at an alpha of 0.05 * 0.55 = 0.0275.
QFrame* card(const QString& name, int spacing, QVBoxLayout** column) {
    QFrame* frame = ViewKit::roundedPanel(name, 16, ViewKit::black(0.05 * 0.55));
    *column = new QVBoxLayout(frame);
    (*column)->setContentsMargins(18, 18, 18, 18);
    (*column)->setSpacing(spacing);
    return frame;
}

} // namespace

// The model is kept by reference and must outlive the view. The order inside matters: the cards
// and buttons come first, then the connections, then the first refreshes, because the handlers and
// refreshes use the widget pointers without null checks.
OnboardingView::OnboardingView(ClipboardAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_draft(model.syncCode()) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(this);
    m_column->setFixedWidth(columnWidth);
    outer->addWidget(m_column, 0, Qt::AlignHCenter | Qt::AlignTop);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);
    m_icon = new QLabel(m_column);
    m_icon->setFixedSize(iconSide, iconSide);
    // The size is in logical pixels and the ratio scales it, so at a ratio of 2 the 76-point icon
    // is requested as 152 pixels. An icon may return less than was asked for; scaled contents then
    // stretches it to the label.
    m_icon->setPixmap(QApplication::windowIcon().pixmap(QSize(iconSide, iconSide), devicePixelRatioF()));
    m_icon->setScaledContents(true);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto* title = new QVBoxLayout;
    title->setSpacing(7);
    QLabel* heading = ViewKit::label(localized("Welcome to Pellaro"), TextStyles::onboardingTitle);
    heading->setAlignment(Qt::AlignHCenter);
    title->addWidget(heading);
    QLabel* subtitle = ViewKit::label(localized("Your private cloud clipboard, always one shortcut away."),
                                      TextStyles::body, QStringLiteral("secondary"));
    subtitle->setAlignment(Qt::AlignHCenter);
    title->addWidget(subtitle);
    column->addLayout(title);
    column->addWidget(makeFeatureCard());
    // Besides returning the card, this call sets m_cloudSync, m_codeField, m_codeCaption,
    // m_problem and m_launchAtLogin, which the code below relies on.
    column->addWidget(makePreferencesCard());

    auto* bottom = new QHBoxLayout;
    // The button and the label share one place in the row; refreshAccessibility() leaves just one
    // of them visible.
    m_automaticPaste = ViewKit::button(localized("Enable Automatic Paste…"));
    m_automaticPasteEnabled =
        new SymbolLabel(QStringLiteral("checkmark.circle.fill"), localized("Automatic paste is enabled"),
                        TextStyles::body, QStringLiteral("green"));
    bottom->addWidget(m_automaticPaste);
    bottom->addWidget(m_automaticPasteEnabled);
    bottom->addStretch(1);
    m_getStarted = ViewKit::button(localized("Get Started"));
    // Not the default button: Return in the code field must not end onboarding.
    m_getStarted->setDefault(false);
    // Needed as well as the line above: inside a dialog, an auto-default button can still take
    // Return.
    m_getStarted->setAutoDefault(false);
    m_getStarted->setMinimumHeight(32);
    m_getStarted->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(0, 122, 255); color: white; border-radius: 6px; padding: 4px 18px; "
        "font-weight: 600; } QPushButton:disabled { background: rgba(0, 0, 0, 0.12); color: rgba(0,0,0,0.4); "
        "}"));
    bottom->addWidget(m_getStarted);
    column->addLayout(bottom);

    m_alert = ViewKit::modelAlert(this, model);

    connect(m_automaticPaste, &QPushButton::clicked, this,
            [this] { m_model.requestAccessibilityPermission(); });
    connect(m_getStarted, &QPushButton::clicked, this, [this] { getStarted(); });
    // textEdited fires for the user's edits but not for setText(), so filling the field from the
    // model does not come back through here.
    connect(m_codeField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draft = text;
        refreshDraft();
    });
    // A new code in the model replaces whatever was typed. The text is compared first because
    // setText() moves the cursor to the end and clears the undo history even when nothing differs.
    connect(&model, &ClipboardAppModel::syncCodeChanged, this, [this] {
        m_draft = m_model.syncCode();
        if (m_codeField->text() != m_draft)
            m_codeField->setText(m_draft);
        refreshDraft();
    });
    connect(&model, &ClipboardAppModel::cloudSyncEnabledChanged, this, [this] { refreshCloudSync(); });
    connect(&model, &ClipboardAppModel::launchAtLoginEnabledChanged, this,
            [this] { m_launchAtLogin->refresh(); });
    connect(&model, &ClipboardAppModel::accessibilityTrustedChanged, this,
            [this] { refreshAccessibility(); });
    m_codeField->setText(m_draft);
    // Also runs refreshDraft(), which gives the problem line and Get Started their first state.
    refreshCloudSync();
    refreshAccessibility();
}

OnboardingView::~OnboardingView() = default;

QWidget* OnboardingView::makeFeatureCard() {
    QVBoxLayout* column = nullptr;
    QFrame* frame = card(QStringLiteral("featureCard"), 15, &column);
    // The macro only marks the texts for extraction and leaves the literals as they are; the loop
    // below translates them when the card is built. Symbol names are identifiers and stay
    // unmarked.
    const struct {
        const char* symbol;
        const char* title;
        const char* description;
    } rows[] = {
        {"command", QT_TRANSLATE_NOOP("OnboardingView", "Open from anywhere"),
         QT_TRANSLATE_NOOP("OnboardingView",
                           "Press Shift-Super-V, then Return or Ctrl-1 through Ctrl-9 to paste.")},
        {"lock.shield.fill", QT_TRANSLATE_NOOP("OnboardingView", "Encrypted by default"),
         QT_TRANSLATE_NOOP("OnboardingView",
                           "Local contents are encrypted with a keyring key; cloud contents are "
                           "end-to-end encrypted.")},
        {"eye.slash.fill", QT_TRANSLATE_NOOP("OnboardingView", "Private capture"),
         QT_TRANSLATE_NOOP("OnboardingView",
                           "Concealed items and password managers are skipped. Add more ignored "
                           "apps in Settings.")},
    };
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        line->setSpacing(13);
        auto* symbol = new QLabel(frame);
        symbol->setFixedWidth(25);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        symbol->setPixmap(SymbolIcon::pixmap(QString::fromLatin1(row.symbol),
                                             TextStyles::featureSymbol.pixelSize, TextColors::blue,
                                             devicePixelRatioF()));
        SymbolIcon::setSymbolName(symbol, QString::fromLatin1(row.symbol));
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(ViewKit::label(localized(row.title), TextStyles::rowTitle));
        texts->addWidget(ViewKit::wrappingLabel(localized(row.description), TextStyles::callout,
                                                QStringLiteral("secondary")));
        line->addLayout(texts, 1);
        column->addLayout(line);
    }
    return frame;
}

// The code field, its caption and the problem line are created whether or not sync is on; the
// refresh methods decide what shows. The view does not listen to the switch rows, but learns of a
// change from the model's signals.
QWidget* OnboardingView::makePreferencesCard() {
    QVBoxLayout* column = nullptr;
    QFrame* frame = card(QStringLiteral("preferencesCard"), 14, &column);
    column->addWidget(ViewKit::label(localized("Choose your preferences"), TextStyles::headline));
    m_cloudSync = SwitchRow::cloudSync(
        m_model, localized("Off by default. Your clipboard stays only on this computer until you enable it."),
        frame);
    column->addWidget(m_cloudSync);
    m_codeField = new QLineEdit(frame);
    m_codeField->setEchoMode(QLineEdit::Password);
    m_codeField->setPlaceholderText(localized("Private sync code"));
    column->addWidget(m_codeField);
    m_codeCaption =
        ViewKit::wrappingLabel(localized("Use the same private code on your other Pellaro devices."),
                               TextStyles::caption, QStringLiteral("secondary"));
    column->addWidget(m_codeCaption);
    m_problem = ViewKit::wrappingLabel(QString(), TextStyles::caption, QStringLiteral("orange"));
    column->addWidget(m_problem);
    column->addWidget(ViewKit::divider(frame));
    m_launchAtLogin = SwitchRow::launchAtLogin(m_model, frame);
    column->addWidget(m_launchAtLogin);
    return frame;
}

// Ends with refreshDraft() because the switch alone can change the button: with an empty draft,
// turning sync on disables Get Started and turning it off enables it again.
void OnboardingView::refreshCloudSync() {
    m_cloudSync->refresh();
    const bool on = m_model.cloudSyncEnabled();
    m_codeField->setVisible(on);
    m_codeCaption->setVisible(on);
    refreshDraft();
}

// The problem line informs and does not block: the button follows canGetStarted(), which looks
// only for a blank draft. With sync off there is no problem to show, whatever the draft holds.
void OnboardingView::refreshDraft() {
    const std::optional<QString> problem =
        m_model.cloudSyncEnabled() ? ViewKit::syncCodeProblemLine(m_draft) : std::nullopt;
    ViewKit::showLine(m_problem, problem);
    m_getStarted->setEnabled(canGetStarted());
}

void OnboardingView::refreshAccessibility() {
    const bool trusted = m_model.accessibilityTrusted();
    m_automaticPaste->setVisible(!trusted);
    m_automaticPasteEnabled->setVisible(trusted);
}

bool OnboardingView::showsCodeField() const {
    return m_model.cloudSyncEnabled();
}

// Without sync no code is needed. With sync on, a draft of three spaces counts as blank and gives
// false, while " ab " gives true; the trimming is for this test only and leaves the draft
// unchanged.
bool OnboardingView::canGetStarted() const {
    return !m_model.cloudSyncEnabled() || !m_draft.trimmed().isEmpty();
}

// Public, so it can be called without the button; the check is repeated here because a disabled
// button stops only clicks.
void OnboardingView::getStarted() {
    if (!canGetStarted())
        return;
    // The code is set before it is applied, since applySyncCode() takes no argument. With sync off
    // the draft is dropped and the model's code stays as it was.
    if (m_model.cloudSyncEnabled()) {
        m_model.setSyncCode(m_draft);
        m_model.applySyncCode();
    }
    // A failed apply is in the alert; onboarding completes all the same.
    m_model.completeOnboarding();
}
