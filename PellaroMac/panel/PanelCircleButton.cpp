/*
 * Paints a translucent white disc with a symbol centred on it. The symbol's name is stored through
 * SymbolIcon on the button itself, so setting a new one only needs a repaint, which reads the name
 * back.
 */
#include "panel/PanelCircleButton.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"

#include <QPainter>

PanelCircleButton::PanelCircleButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void PanelCircleButton::setSymbolName(const QString& symbolName) {
    SymbolIcon::setSymbolName(this, symbolName);
    update();
}

void PanelCircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The disc goes from 0.52 to 0.75 opacity while held down; QAbstractButton itself repaints on
    // press and release.
    painter.setBrush(QColor::fromRgbF(1, 1, 1, isDown() ? 0.75f : 0.52f));
    painter.drawEllipse(QRectF(rect()));
    const int symbol = TextStyles::toolbarSymbol.pixelSize + 2;
    painter.drawPixmap(QPointF((width() - symbol) / 2.0, (height() - symbol) / 2.0),
                       SymbolIcon::pixmap(SymbolIcon::symbolName(this), symbol,
                                          QColor::fromRgbF(0, 0, 0, 0.8f), devicePixelRatioF()));
}
