#pragma once

#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class QScreen;
class QWidget;

// One window of ours hosting one view. It is made once and kept for the life of the process: closing
// the window only hides it, so the next show brings back the same window (the same X window too),
// where it was left, with its view and the view's state.
class WindowController final {
public:
    struct Configuration {
        QString identifier = {}; // the window's object name; empty for none
        QString title = {};
        QSize contentSize = {};
        std::optional<QSize> minimumSize = std::nullopt;
        bool resizable = false; // also offers minimize and maximize
    };

    // Takes ownership of the view, which fills the window, and centres the window once.
    WindowController(const Configuration& configuration, QWidget* contentView);
    ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    QWidget* window() const { return m_window.get(); }
    QWidget* contentView() const { return m_contentView; }

    // Shows the window, brings it to the front and gives it the keyboard.
    void showWindow();
    void close();

private:
    class CloseToHide;

    std::unique_ptr<CloseToHide> m_closeToHide;
    std::unique_ptr<QWidget> m_window;
    QWidget* m_contentView;
};

// Centres a window on a screen's visible area, else on the primary screen's; without any screen the
// window stays where it is.
void centerWindow(QWidget* window, const QScreen* screen = nullptr);
