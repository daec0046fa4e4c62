/*
 * Computes the panel's resting frame from a screen's visible area, finds the screen under the
 * pointer, and turns fractional frames into whole pixels.
 */
#include "panel/HistoryPanelGeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace HistoryPanelGeometry {

QRectF panelFrame(std::optional<QRectF> visibleFrame) {
    const QRectF visible = visibleFrame.value_or(fallbackVisibleFrame);
    // For the 1200 by 800 fallback the margin is 14.4, under its cap of 18, and the height of 240
    // is raised to 295, which gives x 14.4, y 505 and width 1171.2.
    const double margin = std::min(visible.width() * marginFraction, maximumMargin);
    const double height = std::min(std::max(visible.height() * heightFraction, minimumHeight), maximumHeight);
    return {visible.x() + margin, visible.y() + visible.height() - height, visible.width() - 2 * margin,
            height};
}

std::optional<qsizetype> indexOfFrameContaining(const QList<QRectF>& frames, QPointF point) {
    for (qsizetype index = 0; index < frames.size(); ++index) {
        const QRectF& frame = frames[index];
        if (point.x() >= frame.left() && point.x() < frame.left() + frame.width() &&
            point.y() >= frame.top() && point.y() < frame.top() + frame.height())
            return index;
    }
    return std::nullopt;
}

QScreen* screenUnderMouse() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Kept in the order of screens, so an index into one serves for the other.
    QList<QRectF> frames;
    frames.reserve(screens.size());
    for (const QScreen* screen : screens)
        frames.append(QRectF(screen->geometry()));
    if (const auto index = indexOfFrameContaining(frames, QPointF(QCursor::pos())))
        return screens[*index];
    return QGuiApplication::primaryScreen();
}

std::optional<QRectF> visibleFrameOf(const QScreen* screen) {
    if (!screen)
        return std::nullopt;
    return QRectF(screen->availableGeometry());
}

QRect roundedToPixels(const QRectF& frame) {
    // The size comes from the rounded edges: 14.4 and 1185.6 become 14 and 1186, so the width is
    // 1172, though 1171.2 alone would round to 1171.
    const int left = static_cast<int>(std::lround(frame.left()));
    const int top = static_cast<int>(std::lround(frame.top()));
    const int right = static_cast<int>(std::lround(frame.left() + frame.width()));
    const int bottom = static_cast<int>(std::lround(frame.top() + frame.height()));
    return {left, top, right - left, bottom - top};
}

} // namespace HistoryPanelGeometry
