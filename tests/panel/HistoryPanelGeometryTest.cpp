#include "panel/HistoryPanelGeometry.h"

#include <gtest/gtest.h>

using namespace HistoryPanelGeometry;

namespace {

struct FrameCase {
    QRectF visible;
    double x;
    double width;
    double height;
};

class PanelFrame : public testing::TestWithParam<FrameCase> {};

} // namespace

TEST_P(PanelFrame, SitsOnTheBottomEdgeWithItsMarginsAndClampedHeight) {
    const FrameCase& c = GetParam();
    const QRectF frame = panelFrame(c.visible);
    EXPECT_DOUBLE_EQ(frame.x(), c.x);
    EXPECT_DOUBLE_EQ(frame.width(), c.width);
    EXPECT_DOUBLE_EQ(frame.height(), c.height);
    // Qt's y grows downward: the panel's bottom edge is the visible area's.
    EXPECT_DOUBLE_EQ(frame.y() + frame.height(), c.visible.y() + c.visible.height());
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelFrame,
                         testing::Values(
                             // 0.012 × 1440 = 17.28; 0.3 × 875 = 262.5 is raised to 295.
                             FrameCase{QRectF(0, 25, 1440, 875), 17.28, 1405.44, 295},
                             // The margin stops at 18 and the height at 310.
                             FrameCase{QRectF(0, 25, 2560, 1415), 18, 2524, 310},
                             FrameCase{QRectF(0, 0, 1000, 900), 12, 976, 295},
                             // A screen to the right of and above the primary one keeps its own origin.
                             FrameCase{QRectF(1920, -400, 1280, 1000), 1920 + 15.36, 1280 - 30.72, 300}));

TEST(PanelFrame, WithoutAScreenUsesTheFallbackArea) {
    const QRectF frame = panelFrame(std::nullopt);
    EXPECT_DOUBLE_EQ(frame.x(), 14.4);
    EXPECT_DOUBLE_EQ(frame.width(), 1200 - 28.8);
    EXPECT_DOUBLE_EQ(frame.height(), 295);
    EXPECT_DOUBLE_EQ(frame.y(), 800 - 295);
}

TEST(ScreenUnderMouse, FindsTheScreenHoldingThePointWithFarEdgesExcluded) {
    // Two screens side by side, the second one taller and lower.
    const QList<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, 200, 1280, 1024)};
    struct Case {
        QPointF point;
        std::optional<qsizetype> expected;
    };
    const Case cases[] = {
        {{0, 0}, 0},
        {{1919, 1079}, 0},
        {{1919.5, 500}, 0},
        // The right edge of the first screen is the second one's left edge.
        {{1920, 500}, 1},
        {{1920, 100}, std::nullopt},
        {{3199, 1223}, 1},
        {{3200, 500}, std::nullopt},
        {{2000, 1224}, std::nullopt},
        {{100, 1080}, std::nullopt},
        {{-1, 10}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(indexOfFrameContaining(screens, c.point), c.expected)
            << "at " << c.point.x() << ", " << c.point.y();
    }
    EXPECT_EQ(indexOfFrameContaining({}, QPointF(0, 0)), std::nullopt);
}

TEST(RoundedToPixels, RoundsEachEdgeSoNeighboursStayAdjacent) {
    EXPECT_EQ(roundedToPixels(QRectF(17.28, 580, 1405.44, 295)), QRect(17, 580, 1406, 295));
    EXPECT_EQ(roundedToPixels(QRectF(0.4, 0.6, 10.2, 10.2)), QRect(0, 1, 11, 10));
    const QRect left = roundedToPixels(QRectF(0, 0, 100.5, 10));
    const QRect right = roundedToPixels(QRectF(100.5, 0, 100, 10));
    EXPECT_EQ(left.x() + left.width(), right.x());
}
