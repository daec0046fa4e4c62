/*
 * Checks the autostart entry that makes the program start at login: how the executable path is
 * quoted in it, how its presence and its hidden flag decide the status, and what is thrown when it
 * cannot be written. The entry file itself holds the state, so the tests change or read that file
 * directly and then ask the item again.
 */
#include "platform/LoginItem.h"
#include "platform/DesktopEntry.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

struct ExecCase {
    QString path;
    // As it stands in the file.
    QString line;
    // What a reader gets once the file's string escapes are undone.
    QString value;
};

TEST(LoginItemTest, QuotesTheExecutableAsDesktopEntriesRequire) {
    // Two layers of escaping apply. In /opt/back\slash the quoting rule doubles the backslash, and
    // the file's string rule doubles both again, giving four in the line; loading undoes the
    // second layer and leaves two. A dollar sign likewise has two backslashes in the file and one
    // in the value. A percent sign is doubled once, since a single one would start a field code,
    // and a space needs only the surrounding quotes.
    const std::vector<ExecCase> cases{
        {QStringLiteral("/usr/bin/pellaro"), QStringLiteral("\"/usr/bin/pellaro\""),
         QStringLiteral("\"/usr/bin/pellaro\"")},
        {QStringLiteral("/opt/My Apps/pellaro"), QStringLiteral("\"/opt/My Apps/pellaro\""),
         QStringLiteral("\"/opt/My Apps/pellaro\"")},
        {QStringLiteral("/opt/100%/pellaro"), QStringLiteral("\"/opt/100%%/pellaro\""),
         QStringLiteral("\"/opt/100%%/pellaro\"")},
        {QStringLiteral("/opt/a\"b$c`d/pellaro"), QStringLiteral("\"/opt/a\\\\\"b\\\\$c\\\\`d/pellaro\""),
         QStringLiteral("\"/opt/a\\\"b\\$c\\`d/pellaro\"")},
        {QStringLiteral("/opt/back\\slash"), QStringLiteral("\"/opt/back\\\\\\\\slash\""),
         QStringLiteral("\"/opt/back\\\\slash\"")},
    };
    const QString folder = TestSupport::makeTemporaryFolder();
    for (const ExecCase& c : cases) {
        EXPECT_EQ(LoginItem::execArgument(c.path), c.line) << qPrintable(c.path);

        // The cases write to the same entry path, so each registration must replace the previous
        // entry.
        LoginItem item(folder + QStringLiteral("/pellaro.desktop"), c.path);
        item.registerItem();
        const std::optional<DesktopEntry> entry = DesktopEntry::load(item.entryPath());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->exec, c.value) << qPrintable(c.path);
        EXPECT_EQ(entry->name, QStringLiteral("Pellaro"));
    }
}

TEST(LoginItemTest, IsEnabledWhileTheEntryExistsAndIsNotHidden) {
    // Without arguments the item uses the configuration folder, where this test expects no entry
    // at the start.
    LoginItem item;
    EXPECT_EQ(item.entryPath(), Paths::configHome() + QStringLiteral("/autostart/pellaro.desktop"));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // Removing what is not there is no failure.
    item.unregisterItem();

    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // A desktop's settings switch an entry off by hiding it; registering again turns it back on.
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Hidden=true\n");
    // Closing writes out the buffered line, which the status check would otherwise miss.
    file.close();
    EXPECT_EQ(item.status(), LoginItem::Status::disabled);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_FALSE(QFile::exists(item.entryPath()));
}

TEST(LoginItemTest, ReportsAnEntryThatCannotBeWritten) {
    // A file where the folder should be: no entry can go there, not even as root.
    const QString blocker = TestSupport::makeTemporaryFolder() + QStringLiteral("/autostart");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    LoginItem item(blocker + QStringLiteral("/pellaro.desktop"), QStringLiteral("/usr/bin/pellaro"));
    try {
        item.registerItem();
        // This returns from the test at once, so a registration that wrongly succeeds never
        // reaches the status check below.
        FAIL() << "registering succeeded";
    } catch (const LoginItemError& error) {
        EXPECT_EQ(error.kind(), LoginItemError::Kind::registerFailed);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    // A path below an ordinary file reads as not registered, not as an error.
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

} // namespace
