/*
 * Shows the sync code as text and as a QR code, with its buttons, the connection status, the local
 * server line and a warning for legacy codes. The owner pushes a whole set of values through
 * setValues(), and apply() compares it with the previous set and touches only the widgets whose
 * value changed. Presses go the other way, through the owner's callbacks; the card changes none of
 * its values itself, so a press shows only once the owner sends new ones.
 */
#include "windows/PairingCard.h"

#include "windows/PairingQRView.h"
#include "windows/SymbolLabel.h"
#include "windows/ViewKit.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kContext = "PairingCard";

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

// Texts that depend on the values are left empty while the widgets are built; the forced apply()
// at the end fills them in, so it has to come after the last widget.
PairingCard::PairingCard(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The warning over a code typed by hand.
    QFrame* warning = ViewKit::roundedPanel(QStringLiteral("legacyCodeWarning"), 8,
                                            ViewKit::tinted(TextColors::orange, 0.1), QColor(), this);
    // Kept so that apply() can hide the whole panel, with its symbol, texts and button, in one
    // call.
    m_warning = warning;
    auto* warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(10, 10, 10, 10);
    warningRow->setSpacing(10);
    auto* warningSymbol = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                                          TextStyles::callout, QStringLiteral("orange"), warning);
    warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    auto* warningText = new QVBoxLayout;
    warningText->setSpacing(6);
    warningText->addWidget(
        ViewKit::label(localized("This sync code was typed by hand"), TextStyles::calloutSemibold));
    warningText->addWidget(ViewKit::wrappingLabel(
        localized("Codes people invent can be guessed, which would expose this clipboard. Generating a new "
                  "one takes a moment and is much harder to guess."),
        TextStyles::caption, QStringLiteral("secondary")));
    m_saferCodeButton = ViewKit::button(localized("Generate a Safer Code…"));
    warningText->addWidget(m_saferCodeButton, 0, Qt::AlignLeft);
    warningRow->addLayout(warningText, 1);
    column->addWidget(warning);

    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(16);
    auto* details = new QVBoxLayout;
    details->setSpacing(10);
    details->addWidget(ViewKit::wrappingLabel(localized("Scan this code in Pellaro on your iPhone or iPad"),
                                              TextStyles::calloutSemibold));
    m_code = ViewKit::wrappingLabel(QString(), TextStyles::calloutMonospaced);
    m_code->setObjectName(QStringLiteral("syncCode"));
    // Lets the user select the code by hand, besides using the copy button.
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(m_code);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_copyButton = ViewKit::button(localized("Copy Code"));
    m_regenerateButton = ViewKit::button(localized("Generate New…"));
    buttons->addWidget(m_copyButton);
    buttons->addWidget(m_regenerateButton);
    buttons->addStretch(1);
    details->addLayout(buttons);
    m_enterCodeButton = ViewKit::button(localized("Enter a code from another device…"));
    // Flat, borderless and underlined with a hand cursor, it reads as a link but keeps the click
    // signal and keyboard handling of a button.
    m_enterCodeButton->setFlat(true);
    m_enterCodeButton->setCursor(Qt::PointingHandCursor);
    QFont underlined = TextStyles::caption.font();
    underlined.setUnderline(true);
    m_enterCodeButton->setFont(underlined);
    m_enterCodeButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 0; text-align: left; color: rgba(0,0,0,0.5); }"));
    details->addWidget(m_enterCodeButton, 0, Qt::AlignLeft);
    m_status = new SymbolLabel(QString(), QString(), TextStyles::caption, QStringLiteral("secondary"));
    m_status->setObjectName(QStringLiteral("syncStatus"));
    details->addWidget(m_status, 0, Qt::AlignLeft);
    m_localServer = new SymbolLabel(QStringLiteral("network"), QString(), TextStyles::caption2,
                                    QStringLiteral("secondary"));
    m_localServer->setObjectName(QStringLiteral("localServer"));
    m_localServer->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details->addWidget(m_localServer, 0, Qt::AlignLeft);
    details->addStretch(1);
    mainRow->addLayout(details, 1);
    m_qrView = new PairingQRView(this);
    mainRow->addWidget(m_qrView, 0, Qt::AlignTop);
    column->addLayout(mainRow);

    // The lambdas read the callback members at the moment of the press, so the owner may set or
    // replace them after construction. Both the safer-code button and the regenerate button lead
    // to onRegenerate.
    connect(m_copyButton, &QPushButton::clicked, this, [this] { run(onCopy); });
    connect(m_regenerateButton, &QPushButton::clicked, this, [this] { run(onRegenerate); });
    connect(m_saferCodeButton, &QPushButton::clicked, this, [this] { run(onRegenerate); });
    connect(m_enterCodeButton, &QPushButton::clicked, this, [this] { run(onEnterCode); });
    // The argument is m_values itself, so no field differs from the old copy; without force
    // nothing would be filled in. The assignment to itself inside apply() is harmless.
    apply(m_values, true);
}

// A callback the owner has not set is skipped; calling an empty std::function would throw.
void PairingCard::run(const std::function<void()>& action) {
    if (action)
        action();
}

void PairingCard::setValues(const Values& values) {
    apply(values, false);
}

// The old values are copied and the new ones stored before any widget is updated: the comparisons
// need the former, while codeText() and copyButtonTitle() read m_values and would otherwise return
// the previous text. A new field in the values needs its own block here to reach the screen.
void PairingCard::apply(const Values& values, bool force) {
    const Values old = m_values;
    m_values = values;
    if (force || values.isLegacyCode != old.isLegacyCode)
        m_warning->setVisible(values.isLegacyCode);
    if (force || values.code != old.code) {
        m_code->setText(codeText());
        // Without a code the label shows a placeholder, so the copy button is off until there is
        // something to copy.
        m_copyButton->setEnabled(!values.code.isEmpty());
    }
    if (force || values.didCopyCode != old.didCopyCode)
        m_copyButton->setText(copyButtonTitle());
    if (force || !(values.status == old.status)) {
        m_status->setSymbolName(statusSymbolName(values.status));
        m_status->setColorRole(statusColorRole(values.status));
        m_status->setText(values.status.text());
    }
    if (force || values.localServerInfo != old.localServerInfo) {
        // No value means no line: the text is cleared and the row hidden, so its network symbol
        // does not stand alone.
        const std::optional<QString> line = localServerLine(values.localServerInfo);
        m_localServer->setText(line.value_or(QString()));
        m_localServer->setVisible(line.has_value());
    }
    // The QR view gets the percent-encoded form, in which a space becomes %20, so the scanned text
    // is a valid URL. Without a pairing URL it gets no text, which replaces the one it had.
    if (force || values.pairingURL != old.pairingURL) {
        const std::optional<QString> text =
            values.pairingURL ? std::optional<QString>(values.pairingURL->toString(QUrl::FullyEncoded))
                              : std::nullopt;
        m_qrView->setText(text);
    }
}

// The switch has no default, so a compiler with switch warnings on can point out a newly added
// state. The empty string at the end covers values outside the enumeration.
QString PairingCard::statusSymbolName(const Status& status) {
    switch (status.kind) {
    case Status::Case::notConfigured:
        return QStringLiteral("icloud.slash");
    case Status::Case::connecting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Status::Case::connected:
        return QStringLiteral("lock.icloud.fill");
    case Status::Case::disconnected:
        return QStringLiteral("wifi.slash");
    case Status::Case::lanConnected:
        return QStringLiteral("bolt.horizontal.fill");
    }
    return {};
}

// Only the two connected states are green; every other state, including one added later, falls to
// the secondary colour.
QString PairingCard::statusColorRole(const Status& status) {
    switch (status.kind) {
    case Status::Case::connected:
    case Status::Case::lanConnected:
        return QStringLiteral("green");
    default:
        return QStringLiteral("secondary");
    }
}

// There are two ways to have no line: no server information at all, or information without a
// primary endpoint. The endpoint is put in after translation, so a translated text must keep the
// %1.
std::optional<QString> PairingCard::localServerLine(const std::optional<LocalServerInfo>& info) {
    if (!info)
        return std::nullopt;
    const std::optional<QString> endpoint = info->primaryEndpoint();
    if (!endpoint)
        return std::nullopt;
    return localized("Local LAN Server: %1").arg(*endpoint);
}

QString PairingCard::codeText() const {
    return m_values.code.isEmpty() ? localized("No sync code yet") : m_values.code;
}

// The card runs no timer for "Copied"; the title changes back when the owner sends values with
// didCopyCode false.
QString PairingCard::copyButtonTitle() const {
    return m_values.didCopyCode ? localized("Copied") : localized("Copy Code");
}

// Answers from the values, not from the panel's visibility, which would be false whenever the card
// itself is not on screen.
bool PairingCard::showsLegacyWarning() const {
    return m_values.isLegacyCode;
}

// This and the two getters after it read the widget back, so they report what apply() last put
// there.
QString PairingCard::statusText() const {
    return m_status->text();
}

QString PairingCard::statusSymbolName() const {
    return m_status->symbolName();
}

QString PairingCard::statusColorRole() const {
    return m_status->colorRole();
}

// Worked out again from the values; an empty string means the line is hidden.
QString PairingCard::localServerText() const {
    return localServerLine(m_values.localServerInfo).value_or(QString());
}
