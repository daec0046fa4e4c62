#include "panel/HistoryPanelController.h"
#include "panel/HistoryPanelGeometry.h"
#include "panel/HistoryPanelWindow.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

const QRectF target(17.28, 580, 1405.44, 295);

bool isAtRest(const HistoryPanelWindow* window) {
    return window->slideOffset() == 0 && window->windowOpacity() == 1.0;
}

} // namespace

TEST(HistoryPanelController, ShowPlacesTheWindowAndSlidesTheContentUpIntoIt) {
    HistoryPanelController panel;
    HistoryPanelWindow* window = panel.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("history"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pellaro Clipboard"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->windowType(), Qt::Tool);

    panel.show(target, std::nullopt);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), HistoryPanelGeometry::roundedToPixels(target));
    // It starts wholly below its own bottom edge, so nothing of it shows yet.
    EXPECT_EQ(window->slideOffset(), 295 + HistoryPanelGeometry::slideOffset);
    EXPECT_TRUE(window->mask().intersected(window->rect()).isEmpty());
    // Window opacity is kept in steps of 1/255.
    EXPECT_NEAR(window->windowOpacity(), HistoryPanelController::showStartOpacity, 1.0 / 255);

    ASSERT_TRUE(waitUntil([&] { return isAtRest(window); }));
    // The window itself never moved; at rest its shape covers it but for the rounded corners.
    EXPECT_EQ(window->geometry(), HistoryPanelGeometry::roundedToPixels(target));
    EXPECT_TRUE(window->mask().contains(window->rect().center()));
    EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));

    // Showing again while up runs the same slide from below; it never toggles the panel away.
    panel.show(target, std::nullopt);
    EXPECT_GT(window->slideOffset(), 295);
    ASSERT_TRUE(waitUntil([&] { return isAtRest(window); }));
    EXPECT_TRUE(window->isVisible());
}

TEST(HistoryPanelController, AHideIsAcceptedOnlyFromAVisiblePanelThatIsNotHidingAlready) {
    HistoryPanelController panel;
    HistoryPanelWindow* window = panel.window();
    panel.hide(true);
    EXPECT_FALSE(panel.isHidingPanel());

    panel.show(target, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return isAtRest(window); }));
    panel.hide(true);
    EXPECT_TRUE(panel.isHidingPanel());
    // A second hide during the first changes nothing; the first one still ends the panel.
    panel.hide(false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(panel.isHidingPanel());
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(panel.isHidingPanel());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);

    // Not animated: gone before the call returns.
    panel.show(target, std::nullopt);
    panel.hide(false);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(panel.isHidingPanel());
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
}

TEST(HistoryPanelController, AShowDuringAHideCancelsTheHidesCompletion) {
    HistoryPanelController panel;
    HistoryPanelWindow* window = panel.window();
    panel.show(target, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return isAtRest(window); }));

    panel.hide(true);
    ASSERT_TRUE(waitUntil([&] { return window->slideOffset() > 0; }));
    panel.show(target, std::nullopt);
    EXPECT_FALSE(panel.isHidingPanel());
    // The show's slide outlasts the hide's, so by its end a completion left behind would have run.
    ASSERT_TRUE(waitUntil([&] { return isAtRest(window); }));
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(panel.isHidingPanel());

    // And the panel still hides normally afterwards.
    panel.hide(true);
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
}

TEST(HistoryPanelWindow, RefusedCloseKeepsTheWindowAndTheContentViewFillsIt) {
    HistoryPanelWindow window;
    auto* view = new QLabel(QStringLiteral("view"));
    window.setContentView(view);
    EXPECT_EQ(window.contentView(), view);
    int closeRequests = 0;
    window.shouldCloseHandler = [&] {
        ++closeRequests;
        return false;
    };
    window.setGeometry(0, 0, 800, 300);
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(view->window(), &window);

    // A replaced view goes with its replacement.
    const QPointer<QLabel> old(view);
    window.setContentView(new QLabel(QStringLiteral("other")));
    EXPECT_TRUE(old.isNull());
}

TEST(HistoryPanelWindow, LosingTheKeyboardIsReportedUnlessItsOwnDialogTakesIt) {
    HistoryPanelWindow window;
    int resigned = 0;
    window.onResignKey = [&] { ++resigned; };
    window.setGeometry(0, 600, 800, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QDialog alert(&window);
    alert.show();
    alert.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&alert));
    EXPECT_EQ(resigned, 0);
    alert.hide();
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window; }));

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(resigned, 1);
}
