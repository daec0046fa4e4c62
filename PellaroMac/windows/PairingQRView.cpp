/*
 * Caches one QR image for the text it is given and paints either that image or a placeholder into
 * a fixed square. setText does the encoding and asks for a repaint; paintEvent only draws what is
 * cached, so a repaint never encodes again.
 */
#include "windows/PairingQRView.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"
#include "shell/SystemHelpers.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

PairingQRView::PairingQRView(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

void PairingQRView::setText(const std::optional<QString>& text) {
    // The flag lets the first call through even when it brings no text, since that equals the
    // initial m_text.
    if (m_hasText && text == m_text)
        return;
    m_hasText = true;
    m_text = text;
    m_image.reset();
    if (text && !text->isEmpty()) {
        ++m_imageCount;
        m_image = makeQRCodeImage(*text, codeSide);
    }
    if (m_image) {
        setAccessibleName(QCoreApplication::translate("PairingCard", "Pairing QR code"));
    } else {
        setAccessibleName(QString());
    }
    update();
}

void PairingQRView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a unit so that the one-unit outline stays whole inside the widget: its centre
    // runs from 0.5 to 147.5, its outer edge from 0 to 148.
    const QRectF box(0.5, 0.5, side - 1.0, side - 1.0);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    if (m_image) {
        painter.fillPath(shape, Qt::white);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 1));
        painter.drawPath(shape);
        // The modules stay sharp: no interpolation when the image meets the screen's pixels.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawImage(QRect(padding, padding, codeSide, codeSide), *m_image);
        return;
    }
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.05f));
    const int symbolSide = TextStyles::largeTitle.pixelSize + 6;
    const QPixmap symbol =
        SymbolIcon::pixmap(QStringLiteral("qrcode"), symbolSide, TextColors::tertiary, devicePixelRatioF());
    painter.drawPixmap(QPoint((side - symbolSide) / 2, (side - symbolSide) / 2), symbol);
}
