/*
 * Slides the history panel's content up and down while fading its window, and unmaps the window
 * once a slide down is over. A show, and a hide that goes ahead, first stops the running animation
 * and then raises m_generation. The completion of a hide is queued, so it compares the number it
 * was given with the current one before it touches the window.
 */
#include "panel/HistoryPanelController.h"

#include "panel/HistoryPanelGeometry.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/WindowManagerHints.h"

#include <QEasingCurve>
#include <QMetaObject>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWindow>

namespace {

// The cubic timing curves of the classic ease-in and ease-out, so the slide feels as designed.
QEasingCurve cubicCurve(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

QEasingCurve easeOut() {
    // The second control point is level with the end of the curve, so the motion slows to rest.
    return cubicCurve({0, 0}, {0.58, 1});
}

QEasingCurve easeIn() {
    // The first control point is level with the start, so the motion begins from rest.
    return cubicCurve({0.42, 0}, {1, 1});
}

// No start values are set, so both animations begin at the window's current offset and opacity; a
// hide during a show carries on from where the panel is. The caller starts the group.
QAbstractAnimation* slideAnimation(HistoryPanelWindow* window, qreal endOffset, qreal endOpacity,
                                   int durationMilliseconds, const QEasingCurve& curve) {
    auto* group = new QParallelAnimationGroup(window);
    auto* slide = new QPropertyAnimation(window, "slideOffset", group);
    slide->setEndValue(endOffset);
    auto* fade = new QPropertyAnimation(window, "windowOpacity", group);
    fade->setEndValue(endOpacity);
    for (QPropertyAnimation* animation : {slide, fade}) {
        animation->setDuration(durationMilliseconds);
        animation->setEasingCurve(curve);
        group->addAnimation(animation);
    }
    return group;
}

} // namespace

HistoryPanelController::HistoryPanelController() : m_window(std::make_unique<HistoryPanelWindow>()) {}

HistoryPanelController::~HistoryPanelController() {
    stopAnimation();
}

void HistoryPanelController::setContentView(QWidget* view) {
    m_window->setContentView(view);
}

void HistoryPanelController::configure() {
    // Creates the native window without mapping it, so the hints can be set before the map.
    m_window->winId();
    if (!m_window->isVisible())
        WindowManagerHints::keepOnEveryDesktopAboveOthers(m_window->windowHandle());
}

void HistoryPanelController::show(const QRectF& target, std::optional<quint32> activationTime) {
    stopAnimation();
    ++m_generation;
    m_isHidingPanel = false;

    // Content starts wholly below the window: a target 300 high gives an offset of 320.
    const qreal startOffset = target.height() + HistoryPanelGeometry::slideOffset;
    m_window->setGeometry(HistoryPanelGeometry::roundedToPixels(target));
    // Offset and opacity are set before the map, or the panel would appear at rest for a moment
    // and then jump down.
    m_window->setSlideOffset(startOffset);
    m_window->setWindowOpacity(showStartOpacity);
    configure();
    m_window->show();
    // Repeated after the map, because configure sets the hints only while the window is not
    // visible.
    WindowManagerHints::keepOnEveryDesktopAboveOthers(m_window->windowHandle());
    m_window->raise();
    WindowManagerHints::activate(m_window->windowHandle(), activationTime);

    m_animation = slideAnimation(m_window.get(), 0, 1.0, showDurationMilliseconds, easeOut());
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HistoryPanelController::hide(bool animated) {
    if (!m_window->isVisible() || m_isHidingPanel)
        return;
    m_isHidingPanel = true;
    stopAnimation();
    const quint64 generation = ++m_generation;
    if (!animated) {
        finishHide();
        return;
    }
    const qreal endOffset = m_window->height() + HistoryPanelGeometry::slideOffset;
    m_animation =
        slideAnimation(m_window.get(), endOffset, hideEndOpacity, hideDurationMilliseconds, easeIn());
    const QPointer<HistoryPanelController> self(this);
    connect(m_animation, &QAbstractAnimation::finished, this, [self, generation] {
        // The completion runs in a later turn, and only while no show or hide came after this one.
        QMetaObject::invokeMethod(
            self,
            [self, generation] {
                // If this hide took number 7 and a show has since made it 8, the completion does
                // nothing and the panel stays up.
                if (self && self->m_generation == generation)
                    self->finishHide();
            },
            Qt::QueuedConnection);
    });
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HistoryPanelController::stopAnimation() {
    // An animation stopped short of its end emits no finished signal, so a slide down cut off here
    // queues no completion. The pointer is null once a stopped animation has deleted itself.
    if (m_animation)
        m_animation->stop();
}

void HistoryPanelController::finishHide() {
    m_window->hide();
    // Restored only after the window is hidden, so the faded panel does not flash at full opacity.
    m_window->setWindowOpacity(1.0);
    m_isHidingPanel = false;
}
