/*
 * Paints a checkable button as a switch from its checked, enabled and focus states; clicks and key
 * presses are left to QAbstractButton.
 */
#include "windows/ToggleSwitch.h"

#include "platform/TextStyle.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the switch but a mouse click does not give it the focus, so clicking alone
    // brings up no focus ring.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

QSize ToggleSwitch::sizeHint() const {
    return QSize(trackWidth, trackHeight);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset gives a track of 37 by 21, whose corner radius of 10.5 makes the ends
    // half circles.
    const QRectF track(0.5, 0.5, trackWidth - 1.0, trackHeight - 1.0);
    QColor fill = isChecked() ? TextColors::accent : QColor::fromRgbF(0, 0, 0, 0.12f);
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 22 - 4 = 18 wide, with a gap of 2 around it. Its left edge is at 2 when off and
    // at 38 - 2 - 18 = 18 when on.
    const double knob = trackHeight - 4.0;
    const double x = isChecked() ? trackWidth - 2.0 - knob : 2.0;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.1f), 0.5));
    painter.drawEllipse(QRectF(x, 2.0, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(TextColors::accent, 1.5));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    }
}
