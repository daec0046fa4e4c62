#include "windows/SwitchRow.h"
#include "support/QtPrinting.h"
#include "windows/ToggleSwitch.h"

#include <QTest>
#include <gtest/gtest.h>

// The switch shows what its provider says after each toggle, so a refused change springs back.
TEST(SwitchRow, FollowsTheModelNotTheClick) {
    bool modelValue = false;
    bool refuses = false;
    QList<bool> requests;
    SwitchRow row(
        QStringLiteral("Cloud Sync"), QStringLiteral("icloud"), QStringLiteral("Off by default."),
        [&] { return modelValue; },
        [&](bool on) {
            requests.append(on);
            if (!refuses)
                modelValue = on;
        });
    row.show();
    EXPECT_EQ(row.title(), "Cloud Sync");
    EXPECT_EQ(row.symbolName(), "icloud");
    EXPECT_EQ(row.caption(), "Off by default.");
    EXPECT_FALSE(row.isOn());

    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_TRUE(row.isOn());
    refuses = true;
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    EXPECT_TRUE(row.isOn());
    EXPECT_EQ(requests, (QList<bool>{true, false}));

    // A change made elsewhere shows on refresh.
    modelValue = false;
    row.refresh();
    EXPECT_FALSE(row.isOn());
}
