/*
 * Pairs a symbol drawn as a pixmap with a text label and keeps both in the same colour role. The
 * symbol is a picture rendered for one name, colour and pixel density, so a change to one of these
 * ends in renderSymbol(), while a new text goes straight to its label.
 */
#include "windows/SymbolLabel.h"

#include "platform/SymbolIcon.h"
#include "windows/ViewKit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

SymbolLabel::SymbolLabel(const QString& symbolName, const QString& text, TextStyle style,
                         const QString& colorRole, QWidget* parent)
    : QWidget(parent), m_symbolName(symbolName), m_colorRole(colorRole), m_style(style),
      m_symbol(new QLabel(this)), m_text(ViewKit::label(text, style, colorRole, this)) {
    SymbolIcon::setSymbolName(this, symbolName);
    ViewKit::setColorRole(this, colorRole);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
    renderSymbol();
}

QString SymbolLabel::text() const {
    return m_text->text();
}

void SymbolLabel::setSymbolName(const QString& symbolName) {
    if (symbolName == m_symbolName)
        return;
    m_symbolName = symbolName;
    SymbolIcon::setSymbolName(this, symbolName);
    renderSymbol();
}

void SymbolLabel::setText(const QString& text) {
    if (text != m_text->text())
        m_text->setText(text);
}

void SymbolLabel::setColorRole(const QString& colorRole) {
    if (colorRole == m_colorRole)
        return;
    m_colorRole = colorRole;
    ViewKit::setColorRole(this, colorRole);
    ViewKit::setColorRole(m_text, colorRole);
    renderSymbol();
}

// A window moved to a screen with another pixel density would leave the old pixmap blurred or too
// fine, so it is rendered again.
void SymbolLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ScreenChangeInternal)
        renderSymbol();
}

// The symbol's square is two pixels larger than the text's pixel size: a 13 pixel style gives 15
// by 15. The side is in logical pixels, and the device pixel ratio is passed along for the real
// resolution.
void SymbolLabel::renderSymbol() {
    const int side = m_style.pixelSize + 2;
    m_symbol->setFixedSize(side, side);
    m_symbol->setPixmap(
        SymbolIcon::pixmap(m_symbolName, side, TextColors::named(m_colorRole), devicePixelRatioF()));
}
