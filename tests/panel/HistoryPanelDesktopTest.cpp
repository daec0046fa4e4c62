#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelGeometry.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/X11.h"
#include "support/TestSupport.h"
#include "support/X11Inspection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

// The panel on the session's X server under its window manager.

using namespace TestSupport;

TEST(HistoryPanelDesktop, MapsAtTheBottomOnEveryDesktopAboveOthersOutOfTheTaskbarWithTheKeyboard) {
    ASSERT_NE(X11::connection(), nullptr);
    QWidget other;
    other.setWindowTitle(QStringLiteral("Other"));
    other.setGeometry(100, 100, 400, 300);
    other.show();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow(); }));

    HistoryPanelController panel;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRectF target = HistoryPanelGeometry::panelFrame(HistoryPanelGeometry::visibleFrameOf(screen));
    for (int show = 0; show < 2; ++show) {
        SCOPED_TRACE(show);
        panel.show(target, std::nullopt);
        HistoryPanelWindow* window = panel.window();
        const auto id = static_cast<xcb_window_t>(window->winId());
        ASSERT_TRUE(waitUntil([&] { return isViewable(id) && window->slideOffset() == 0; }));
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow() && X11::activeWindow() == id; }))
            << "active " << X11::activeWindow() << ", panel " << id;

        const QRect visible = screen->availableGeometry();
        const QRect frame = rootGeometry(id);
        EXPECT_EQ(frame, HistoryPanelGeometry::roundedToPixels(target));
        EXPECT_EQ(frame.y() + frame.height(), visible.y() + visible.height());

        const QList<quint32> states = propertyValues(id, "_NET_WM_STATE");
        EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_SKIP_TASKBAR")));
        EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_SKIP_PAGER")));
        EXPECT_TRUE(states.contains(X11::atom("_NET_WM_STATE_ABOVE")));
        EXPECT_EQ(propertyValues(id, "_NET_WM_DESKTOP"), QList<quint32>{0xFFFFFFFF});

        // Another window taking the keyboard is the panel's cue to go; the window manager drops the
        // hints of the withdrawn window, so the next show must bring them back.
        window->onResignKey = [&] { panel.hide(true); };
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return !isViewable(id) && !window->isVisible(); }));
        window->onResignKey = nullptr;
    }
}
