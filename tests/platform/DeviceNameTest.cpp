/*
 * Writes small machine-info files and checks which pretty host name is read back from them, then
 * which name the device reports with and without one. The path is passed in each time, so the
 * machine's own pretty name cannot affect the results.
 */
#include "platform/DeviceName.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

// The file is closed when it goes out of scope on return, so the contents are on disk before the
// caller opens the path.
QString machineInfo(const QByteArray& contents) {
    const QString path = TestSupport::makeTemporaryFolder() + QStringLiteral("/machine-info");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
    return path;
}

struct PrettyNameCase {
    const char* contents;
    std::optional<QString> expected;
};

TEST(DeviceNameTest, ReadsThePrettyHostNameAsAShellWould) {
    const std::vector<PrettyNameCase> cases{
        {"PRETTY_HOSTNAME=Studio\n", QStringLiteral("Studio")},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ana's Laptop\"\n", QStringLiteral("Ana's Laptop")},
        {"PRETTY_HOSTNAME='Büro \"2\"'\n", QStringLiteral("Büro \"2\"")},
        {"PRETTY_HOSTNAME=\"A \\\"quoted\\\" \\\\ name\"", QStringLiteral("A \"quoted\" \\ name")},
        {"PRETTY_HOSTNAME=Old\nPRETTY_HOSTNAME=New\n", QStringLiteral("New")},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"MY_PRETTY_HOSTNAME=Other\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const PrettyNameCase& c : cases) {
        EXPECT_EQ(DeviceName::prettyHostName(machineInfo(c.contents)), c.expected) << c.contents;
    }
}

TEST(DeviceNameTest, FallsBackToTheHostNameWithoutAPrettyOne) {
    const QString missing = TestSupport::makeTemporaryFolder() + QStringLiteral("/none");
    EXPECT_EQ(DeviceName::prettyHostName(missing), std::nullopt);
    const QString hostName = QSysInfo::machineHostName();
    // The expected name is computed at run time because a machine may have no host name.
    EXPECT_EQ(DeviceName::current(missing), hostName.isEmpty() ? QStringLiteral("Mac") : hostName);
    EXPECT_EQ(DeviceName::current(machineInfo("PRETTY_HOSTNAME=Studio\n")), QStringLiteral("Studio"));
}

} // namespace
