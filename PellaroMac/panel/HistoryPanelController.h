#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <memory>
#include <optional>

class HistoryPanelWindow;
class QAbstractAnimation;
class QWidget;

// The history panel's window and its presentation: the slide up on show, the slide down on hide.
//
// States: hidden (not mapped, opacity 1); showing (slide up under way); shown; hiding (isHidingPanel
// until the window is unmapped). A show always leaves the hiding state at once: it stops the slide
// down and cancels its completion, so a panel summoned during a hide stays up.
class HistoryPanelController final : public QObject {
    Q_OBJECT
public:
    static constexpr int showDurationMilliseconds = 240;
    static constexpr int hideDurationMilliseconds = 180;
    static constexpr double showStartOpacity = 0.96;
    static constexpr double hideEndOpacity = 0.94;

    HistoryPanelController();
    ~HistoryPanelController() override;

    HistoryPanelWindow* window() const { return m_window.get(); }

    // The panel's view, owned by the window from here on.
    void setContentView(QWidget* view);

    // Settings that a window manager may drop while the window is withdrawn; each step may be repeated.
    void configure();

    // Places the window on target, the content below it, maps and activates the window (with the X
    // time of the user action that asked for it, when known) and slides the content up.
    void show(const QRectF& target, std::optional<quint32> activationTime);
    // Slides the panel away (animated) or unmaps it at once. Does nothing when the panel is not
    // visible or a hide is already under way.
    void hide(bool animated);

    bool isHidingPanel() const { return m_isHidingPanel; }

private:
    void stopAnimation();
    void finishHide();

    std::unique_ptr<HistoryPanelWindow> m_window;
    QPointer<QAbstractAnimation> m_animation;
    // Bumped by every show and hide, so the completion of a superseded hide does nothing.
    quint64 m_generation = 0;
    bool m_isHidingPanel = false;
};
