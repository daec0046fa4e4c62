/*
 * Builds the settings, transfer and onboarding windows inside the test process and checks their
 * titles, sizes, flags and placing, then follows the transfer window through closing and showing
 * again. The fixture's model has to exist before a window is made, since the views show it.
 */
#include "ClipboardAppModel.h"
#include "support/TemporaryHome.h"
#include "windows/ApplicationWindows.h"
#include "windows/WindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

struct WindowCase {
    const char* name;
    // A plain function pointer, so that a row can name its factory and the window is made only
    // when its turn comes.
    std::unique_ptr<WindowController> (*make)();
    QString title;
    QString identifier;
    QSize size;
    // Also decides the minimize button and whether the size limits pin the window to its starting
    // size.
    bool resizable;
};

// The windows' views show the one model of the process: a model of a home of the test's own, its
// history key in the session's keyring.
class WindowsWithModel : public ::testing::Test {
protected:
    // Declared before the model, so it is set up first and removed last, after the model is gone.
    TestSupport::TemporaryHome home;
    ClipboardAppModel model{QStringList{QStringLiteral("pellaro")}};
};

} // namespace

TEST_F(WindowsWithModel, EachWindowHasItsTitleSizeAndStyle) {
    const WindowCase cases[] = {
        {"settings",
         ApplicationWindows::makeSettingsWindowController,
         QStringLiteral("Pellaro Settings"),
         {},
         {520, 560},
         false},
        {"transfer",
         ApplicationWindows::makeTransferWindowController,
         QStringLiteral("Pellaro Transfer"),
         QStringLiteral("transfer"),
         {520, 640},
         true},
        {"onboarding",
         ApplicationWindows::makeOnboardingWindowController,
         QStringLiteral("Welcome to Pellaro"),
         {},
         {680, 720},
         false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto controller = c.make();
        QWidget* window = controller->window();
        EXPECT_EQ(window->windowTitle(), c.title);
        EXPECT_EQ(window->objectName(), c.identifier);
        EXPECT_EQ(window->size(), c.size);
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), c.resizable);
        if (c.resizable) {
            EXPECT_EQ(window->minimumSize(), QSize(440, 500));
        } else {
            EXPECT_EQ(window->minimumSize(), c.size);
            EXPECT_EQ(window->maximumSize(), c.size);
        }
        ASSERT_NE(controller->contentView(), nullptr);
        // QWidget::window() gives the top-level ancestor, so this shows that the view really sits
        // inside the controller's window.
        EXPECT_EQ(controller->contentView()->window(), window);
        // Made centred on the screen's visible area.
        const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::center() works in whole pixels: a width of 520 starting at 0 has its centre at
        // 259. The tolerance of 1 absorbs such rounding.
        EXPECT_NEAR(window->geometry().center().x(), visible.center().x(), 1);
        EXPECT_NEAR(window->geometry().center().y(), visible.center().y(), 1);
    }
}

TEST_F(WindowsWithModel, ClosingOnlyHidesAndTheNextShowBringsBackTheSameWindowWhereItWasLeft) {
    const auto controller = ApplicationWindows::makeTransferWindowController();
    QWidget* window = controller->window();
    QWidget* view = controller->contentView();
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Away from the centred starting place, so a show that centred the window again would be
    // noticed.
    window->move(40, 50);
    controller->close();
    EXPECT_FALSE(window->isVisible());

    controller->showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->contentView(), view);
    EXPECT_EQ(window->pos(), QPoint(40, 50));
    // A close the window system asks for hides it too, and the native window stays.
    const WId native = window->winId();
    // Goes to the widget directly instead of through the controller. The native id was read
    // beforehand, to be compared after the next show.
    window->close();
    EXPECT_FALSE(window->isVisible());
    controller->showWindow();
    EXPECT_EQ(window->winId(), native);
}
