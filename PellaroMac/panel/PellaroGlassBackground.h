#pragma once

#include <QWidget>

// The history panel's backing: a rounded, lightly tinted panel painted by us, as X11 has no blur of
// what lies behind a window. It is translucent only where a compositing manager runs and the window
// has an alpha channel; otherwise it is painted opaque, and the window's rounded shape keeps the
// corners from showing black.
class PellaroGlassBackground final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool translucent READ isTranslucent)
public:
    static constexpr qreal cornerRadius = 24;

    explicit PellaroGlassBackground(QWidget* parent = nullptr);

    // Whether the backing is painted see-through at the moment.
    bool isTranslucent() const;
    // Whether a compositing manager owns the _NET_WM_CM_S<screen> selection of Qt's X display; false
    // without an X display.
    static bool compositingManagerRunning();
    // Asks the X server again; done at every show.
    void refreshCompositing();
    // Gives the window an alpha channel when a compositing manager runs. Only a window not yet made
    // on the display can take one, so this is called when the backing's view is placed in its window.
    void prepareWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool m_compositing = false;
};
