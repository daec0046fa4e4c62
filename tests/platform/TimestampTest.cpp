#include "platform/Timestamp.h"

#include <QTimeZone>
#include <gtest/gtest.h>

TEST(Timestamp, ConvertsMillisecondsAndDatesWithoutDrift) {
    EXPECT_EQ(Timestamp::fromMillisecondsSince1970(1'700'000'000'123).secondsSince1970, 1'700'000'000.123);
    EXPECT_EQ(Timestamp::fromMillisecondsSince1970(-1500).secondsSince1970, -1.5);

    // Whole milliseconds round toward negative infinity, before and after 1970 alike.
    const std::pair<double, qint64> cases[] = {
        {0.0, 0},      {1.0009, 1000}, {1.9999, 1999},
        {-0.0005, -1}, {-1.5, -1500},  {1'700'000'000.123, 1'700'000'000'123},
    };
    for (const auto& [seconds, milliseconds] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(Timestamp::fromSecondsSince1970(seconds).millisecondsSince1970(), milliseconds);
    }

    // Milliseconds come back exactly, also where the seconds times 1000 falls just short of them.
    for (const qint64 milliseconds : {qint64(0), qint64(1), qint64(1001), qint64(-1001), qint64(-1),
                                      qint64(1'700'000'000'123), qint64(4'102'444'800'001)}) {
        SCOPED_TRACE(milliseconds);
        EXPECT_EQ(Timestamp::fromMillisecondsSince1970(milliseconds).millisecondsSince1970(), milliseconds);
    }

    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'234'567'890'987, QTimeZone::utc());
    const Timestamp stamp = Timestamp::fromDateTime(date);
    EXPECT_EQ(stamp.millisecondsSince1970(), 1'234'567'890'987);
    EXPECT_EQ(stamp.toDateTime().toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
}

TEST(Timestamp, OrdersAndMeasuresIntervals) {
    const Timestamp earlier = Timestamp::fromSecondsSince1970(100.25);
    const Timestamp later = earlier.addingSeconds(0.5);
    EXPECT_LT(earlier, later);
    EXPECT_EQ(later.secondsSince(earlier), 0.5);
    EXPECT_EQ(later, Timestamp::fromSecondsSince1970(100.75));
    EXPECT_NE(earlier, later);

    // now() is a real wall-clock time, not a default of zero.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Timestamp now = Timestamp::now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now.millisecondsSince1970(), before - 1);
    EXPECT_LE(now.millisecondsSince1970(), after + 1);
}
