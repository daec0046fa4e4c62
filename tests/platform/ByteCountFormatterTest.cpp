/*
 * Pins the text formatByteCount gives for counts from the lowest to the highest qint64, and shows
 * that the decimal separator follows the locale passed in.
 */
#include "platform/ByteCountFormatter.h"

#include <gtest/gtest.h>
#include <limits>

TEST(ByteCountFormatter, FileStyleInTheCLocale) {
    // Units step by 1000; KB shows no decimals, MB at most one, GB and above at most two. So 1500
    // is 1.5 and shows as 2 KB, and 999'960'000 rounds to 1000.0 MB and becomes 1 GB.
    const struct {
        qint64 bytes;
        const char* expected;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {614'400, "614 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"}, // rounds to 1000 KB, so it moves up a unit
        {1'000'000, "1 MB"},
        {1'234'567, "1.2 MB"},
        {94'371'840, "94.4 MB"},
        {999'960'000, "1 GB"},
        {1'073'741'824, "1.07 GB"},
        {2'500'000'000, "2.5 GB"},
        {1'000'000'000'000, "1 TB"},
        {1'234'567'890'123, "1.23 TB"},
        {1'500'000'000'000'000, "1.5 PB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<qint64>::min(), "-9.22 EB"},
    };
    // Fixed, so the machine's own locale cannot change the text.
    const QLocale c = QLocale::c();
    for (const auto& testCase : cases)
        EXPECT_EQ(formatByteCount(testCase.bytes, c).toStdString(), testCase.expected) << testCase.bytes;
}

TEST(ByteCountFormatter, UsesTheLocaleDecimalSeparator) {
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(formatByteCount(94'371'840, german), QStringLiteral("94,4 MB"));
    EXPECT_EQ(formatByteCount(1'073'741'824, german), QStringLiteral("1,07 GB"));
    EXPECT_EQ(formatByteCount(614'400, german), QStringLiteral("614 KB"));
}
