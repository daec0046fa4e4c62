/*
 * Builds and styles the small widgets the windows are put together from, and runs two kinds of
 * message box. The functions keep no state of their own: a colour role lives on its widget, as a
 * dynamic property beside the palette colours derived from it. Text goes through one path, where a
 * wrapping label is a plain label with wrapping switched on. Panels are coloured by style sheet
 * instead, so their colours are first turned into CSS text.
 */
#include "windows/ViewKit.h"

#include "ClipboardAppModel.h"
#include "platform/OptionalTextAlert.h"
#include "platform/SymbolIcon.h"
#include "relay/SyncCode.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

namespace ViewKit {

QLabel* label(const QString& text, TextStyle style, const QString& role, QWidget* parent) {
    auto* result = new QLabel(parent);
    // Set before the text, because a QLabel otherwise guesses the format: "<b>x</b>" must appear
    // with its tags, not in bold.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(style.font());
    setColorRole(result, role);
    return result;
}

QLabel* wrappingLabel(const QString& text, TextStyle style, const QString& role, QWidget* parent) {
    QLabel* result = label(text, style, role, parent);
    result->setWordWrap(true);
    return result;
}

void setColorRole(QWidget* widget, const QString& role) {
    widget->setProperty(colorRoleProperty, role);
    QPalette palette = widget->palette();
    // Labels draw with WindowText, text fields with Text and buttons with ButtonText, so setting
    // all three lets one function serve each kind of widget.
    palette.setColor(QPalette::WindowText, TextColors::named(role));
    palette.setColor(QPalette::Text, TextColors::named(role));
    palette.setColor(QPalette::ButtonText, TextColors::named(role));
    widget->setPalette(palette);
}

QString colorRole(const QWidget* widget) {
    // A widget that never had a role set gives an empty string.
    return widget->property(colorRoleProperty).toString();
}

QColor black(double opacity) {
    return QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity));
}

QColor tinted(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

namespace {
// Three fixed decimals keep small opacities exact enough: black at 0.05 becomes "rgba(0, 0, 0,
// 0.050)".
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}
} // namespace

QFrame* roundedPanel(const QString& objectName, double radius, const QColor& fill, const QColor& border,
                     QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(objectName);
    // The #name selector keeps the fill and border off child widgets. The brace opened here is
    // closed by whichever border text is appended next.
    QString style = QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; ")
                        .arg(objectName, cssColor(fill))
                        .arg(radius);
    // A default-constructed QColor is invalid and means no border; a transparent but valid colour
    // still takes up its 1px.
    style += border.isValid() ? QStringLiteral("border: 1px solid %1; }").arg(cssColor(border))
                              : QStringLiteral("border: none; }");
    frame->setStyleSheet(style);
    return frame;
}

QPushButton* button(const QString& title, const QString& symbolName, QWidget* parent) {
    auto* result = new QPushButton(title, parent);
    if (!symbolName.isEmpty()) {
        result->setIcon(SymbolIcon::icon(symbolName));
        SymbolIcon::setSymbolName(result, symbolName);
    }
    // Inside a QDialog push buttons are auto-default, so Return could press one that merely has
    // the focus.
    result->setAutoDefault(false);
    return result;
}

std::optional<QString> syncCodeProblemLine(const QString& typed) {
    // Only the blank test trims; the rules get the text exactly as typed.
    if (typed.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<SyncCodeProblem> problem = syncCodeProblem(typed);
    if (!problem)
        return std::nullopt;
    return problem->text();
}

bool confirmDestructive(QWidget* window, const QString& title, const QString& message,
                        const QString& actionTitle) {
    QMessageBox box(window);
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton* action = box.addButton(actionTitle, QMessageBox::DestructiveRole);
    QPushButton* cancel =
        box.addButton(QCoreApplication::translate("ViewKit", "Cancel"), QMessageBox::RejectRole);
    // Return then picks Cancel, and its reject role makes Escape do the same, so only a deliberate
    // click or key press on the action gives true.
    box.setDefaultButton(cancel);
    box.exec();
    return box.clickedButton() == action;
}

OptionalTextAlert* modelAlert(QWidget* view, ClipboardAppModel& model) {
    // Both lambdas hold the model by reference, so the model must outlive the alert.
    auto* alert = new OptionalTextAlert(
        view, QStringLiteral("Pellaro"), [&model] { return model.alertMessage(); },
        [&model] { model.setAlertMessage(std::nullopt); });
    QObject::connect(&model, &ClipboardAppModel::alertMessageChanged, alert, &OptionalTextAlert::refresh);
    return alert;
}

void showLine(QLabel* label, const std::optional<QString>& text) {
    // Absent text hides the label, while a present but empty string leaves it visible. Give the
    // label its parent first: showing one without a parent opens it as a window.
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 0.12);"));
    return line;
}

} // namespace ViewKit
