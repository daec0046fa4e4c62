/*
 * Keeps one top-level window alive however often it is closed. The constructor fixes its flags,
 * title, size and first position; after that, showing and closing only change its visibility. A
 * close from the title bar and one from close() both arrive as the same close event, which an
 * event filter turns into a hide.
 */
#include "windows/WindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

// A close that Qt accepts destroys the native window, and the next show would make a new one; taking
// the close as a hide keeps the window (and its X window) for the next show.
class WindowController::CloseToHide final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // Ignoring the event tells Qt the close was refused, and returning true keeps it from
            // the window's own handler. The cast holds because the filter is installed on the
            // window widget alone.
            event->ignore();
            static_cast<QWidget*>(watched)->hide();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The filter is declared before the window and so is destroyed after it. The layout makes the view
// a child of the window, which deletes it; m_contentView is only a plain pointer to it.
WindowController::WindowController(const Configuration& configuration, QWidget* contentView)
    : m_closeToHide(std::make_unique<CloseToHide>()),
      m_window(std::make_unique<QWidget>(nullptr, Qt::Window)), m_contentView(contentView) {
    m_window->installEventFilter(m_closeToHide.get());
    // CustomizeWindowHint drops the default title bar buttons, leaving just those listed.
    Qt::WindowFlags flags =
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (configuration.resizable)
        flags |= Qt::WindowMinMaxButtonsHint;
    m_window->setWindowFlags(flags);
    if (!configuration.identifier.isEmpty())
        m_window->setObjectName(configuration.identifier);
    m_window->setWindowTitle(configuration.title);

    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(contentView);

    if (configuration.resizable) {
        m_window->resize(configuration.contentSize);
        if (configuration.minimumSize)
            m_window->setMinimumSize(*configuration.minimumSize);
    } else {
        m_window->setFixedSize(configuration.contentSize);
    }
    // Comes after sizing, since the position is worked out from the window's size.
    centerWindow(m_window.get());
}

// Defined here because unique_ptr needs the complete CloseToHide to delete it.
WindowController::~WindowController() = default;

void WindowController::showWindow() {
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void WindowController::close() {
    m_window->close();
}

void centerWindow(QWidget* window, const QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!window || !screen)
        return;
    // A 400 × 300 window on an available area of 1920 × 1040 at the origin goes to 960 - 200 =
    // 760, 520 - 150 = 370.
    const QRectF visible(screen->availableGeometry());
    const QSize size = window->frameGeometry().size();
    window->move(qRound(visible.center().x() - size.width() * 0.5),
                 qRound(visible.center().y() - size.height() * 0.5));
}
