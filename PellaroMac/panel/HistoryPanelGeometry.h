#pragma once

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <optional>

class QScreen;

// Where the history panel rests and which screen it comes up on. Qt's coordinates grow downward, so
// "the bottom edge of the visible area" is the area's y plus its height. Everything is computed in
// fractions and rounded to whole pixels only when a window is placed.
namespace HistoryPanelGeometry {

inline constexpr double marginFraction = 0.012;
inline constexpr double maximumMargin = 18;
inline constexpr double heightFraction = 0.3;
inline constexpr double minimumHeight = 295;
inline constexpr double maximumHeight = 310;
// How far below its own height the panel starts and ends its slide.
inline constexpr double slideOffset = 20;
inline constexpr double cornerRadius = 24;
// The visible area assumed when there is no screen at all.
inline const QRectF fallbackVisibleFrame{0, 0, 1200, 800};

// The panel's resting frame on a screen's visible area (without panels and docks): full width less
// two margins, sitting on the area's bottom edge.
QRectF panelFrame(std::optional<QRectF> visibleFrame);

// The index of the first frame that holds the point. A frame holds its top and left edges but not
// its right and bottom ones, so a point on the boundary of two screens belongs to one of them.
std::optional<qsizetype> indexOfFrameContaining(const QList<QRectF>& frames, QPointF point);

// The screen under the mouse pointer, else the primary screen (null without any screen).
QScreen* screenUnderMouse();

// The visible area of a screen, none without one.
std::optional<QRectF> visibleFrameOf(const QScreen* screen);

// Whole pixels for a window: each edge is rounded on its own, so adjacent frames stay adjacent.
QRect roundedToPixels(const QRectF& frame);

} // namespace HistoryPanelGeometry
