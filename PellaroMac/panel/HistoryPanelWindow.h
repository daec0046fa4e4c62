#pragma once

#include <QWidget>
#include <functional>

// The history panel's window: frameless, above other windows, out of the taskbar. It never moves
// during a slide: window managers pull windows placed below the screen back into view, so the
// window rests on its frame and its content slides inside it, the window's shape following the
// content so that only the part of the panel already in view shows.
class HistoryPanelWindow final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal slideOffset READ slideOffset WRITE setSlideOffset)
public:
    inline static const QString identifier = QStringLiteral("history");
    inline static const QString title = QStringLiteral("Pellaro Clipboard");
    // The size the window is made with; every show places it on its screen's own frame.
    static constexpr int initialWidth = 1180;
    static constexpr int initialHeight = 340;

    HistoryPanelWindow();
    ~HistoryPanelWindow() override;

    // The panel's view fills the window; the window takes ownership and drops the previous one.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_contentView; }

    // How far the content sits below its resting place, in pixels; 0 is fully in view.
    qreal slideOffset() const { return m_slideOffset; }
    void setSlideOffset(qreal offset);

    // Asked when the window manager or the user asks the panel to close; false keeps it open.
    std::function<bool()> shouldCloseHandler;
    // Told while the panel is on screen when focus moves from it or one of its own dialogs to any
    // other window, or leaves the application.
    std::function<void()> onResignKey;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutContent();
    void focusMoved();
    bool ownsWindow(const QWidget* window) const;

    QWidget* m_slide;
    QWidget* m_contentView = nullptr;
    qreal m_slideOffset = 0;
    bool m_hasFocus = false;
};
