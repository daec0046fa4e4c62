#include "platform/UuidText.h"

#include <QList>
#include <gtest/gtest.h>

TEST(UuidText, WritesUpperCaseWithoutBracesAndReadsItBack) {
    const QUuid uuid = QUuid::fromString(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    EXPECT_EQ(uuidText(uuid), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(parseUuidText(uuidText(uuid)), uuid);
    EXPECT_EQ(parseUuidText(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"), uuid);
    EXPECT_EQ(parseUuidText(u"6Ba7B810-9dAD-11d1-80B4-00c04FD430c8"), uuid);

    const QUuid fresh = QUuid::createUuid();
    EXPECT_EQ(parseUuidText(uuidText(fresh)), fresh);
    // The nil UUID is a valid text, not a failure.
    EXPECT_EQ(parseUuidText(u"00000000-0000-0000-0000-000000000000"), QUuid());
}

TEST(UuidText, StrictParserRefusesOtherShapes) {
    const QList<const char16_t*> refused = {
        u"",
        u"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",    // braces
        u"6BA7B8109DAD11D180B400C04FD430C8",          // no hyphens
        u"6BA7B810-9DAD-11D1-80B4-00C04FD430C",       // one digit short
        u"6BA7B810-9DAD-11D1-80B4-00C04FD430C80",     // one digit over
        u"6BA7B8109-DAD-11D1-80B4-00C04FD430C8",      // hyphen moved
        u"6BA7B810-9DAD-11D1-80B4_00C04FD430C8",      // other separator
        u"6BA7B810-9DAD-11D1-80B4-00C04FD430CG",      // not a hex digit
        u" BA7B810-9DAD-11D1-80B4-00C04FD430C8",      // space
        u"6BA7B810-9DAD-11D1-80B4-00C04FD430C\uff18", // full-width digit
        u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\n",    // trailing line break
    };
    for (const char16_t* text : refused)
        EXPECT_FALSE(parseUuidText(QStringView(text))) << QStringView(text).toString().toStdString();
}
