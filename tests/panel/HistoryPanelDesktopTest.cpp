#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelGeometry.h"
#include "panel/HistoryPanelWindow.h"
#include "platform/X11.h"
#include "support/TestSupport.h"
#include "support/X11WindowProbe.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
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
    // The third show follows an instant hide at once, while the window manager may still be
    // forgetting the withdrawn window.
    for (int show = 0; show < 3; ++show) {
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

        const QList<quint32> wanted{X11::atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                    X11::atom("_NET_WM_STATE_SKIP_PAGER"), X11::atom("_NET_WM_STATE_ABOVE")};
        EXPECT_TRUE(waitUntil([&] {
            const QList<quint32> states = propertyValues(id, "_NET_WM_STATE");
            return std::all_of(wanted.begin(), wanted.end(),
                               [&](quint32 state) { return states.contains(state); });
        }));
        EXPECT_TRUE(waitUntil([&] {
            return propertyValues(id, "_NET_WM_DESKTOP") == QList<quint32>{0xFFFFFFFF};
        })) << "desktop "
            << propertyValues(id, "_NET_WM_DESKTOP").value(0);

        if (show == 1) {
            panel.hide(false);
            continue;
        }
        // Another window taking the keyboard is the panel's cue to go; the window manager drops the
        // hints of the withdrawn window, so the next show must bring them back.
        window->onResignKey = [&] { panel.hide(true); };
        other.activateWindow();
        ASSERT_TRUE(waitUntil([&] { return !isViewable(id) && !window->isVisible(); }));
        window->onResignKey = nullptr;
    }
}
