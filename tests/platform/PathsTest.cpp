#include "platform/Paths.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

} // namespace

TEST(Paths, FollowTheEnvironmentAtEachCall) {
    const QString root = TestSupport::makeTemporaryFolder();
    {
        TestSupport::ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        TestSupport::ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(root + "/config"));
        EXPECT_EQ(Paths::applicationSupport(), root + "/data/Pellaro");
        EXPECT_EQ(Paths::defaultsFile(), root + "/config/Pellaro/defaults.json");
    }
    {
        // Relative XDG values are ignored as the base directory specification says.
        TestSupport::ScopedEnvironment home("HOME", QFile::encodeName(root));
        TestSupport::ScopedEnvironment data("XDG_DATA_HOME", QByteArray("relative/data"));
        EXPECT_EQ(Paths::applicationSupport(), root + "/.local/share/Pellaro");
        EXPECT_EQ(Paths::legacyContainer(), root + "/.var/app/com.brisden.pellaro.mac");
    }
}

TEST(Paths, PrivateTemporaryNeverUsesTheSharedTmp) {
    const QString root = TestSupport::makeTemporaryFolder();
    TestSupport::ScopedEnvironment cache("XDG_CACHE_HOME", QFile::encodeName(root + "/cache"));
    {
        TestSupport::ScopedEnvironment runtime("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        EXPECT_EQ(Paths::privateTemporary(), root + "/run/Pellaro");
    }
    TestSupport::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(Paths::privateTemporary(), root + "/cache/Pellaro/tmp");
}

TEST(Paths, PrivateFoldersAndFilesAreOwnerOnly) {
    const QString root = TestSupport::makeTemporaryFolder();
    const QString nested = root + "/a/b/c";
    ASSERT_TRUE(Paths::ensurePrivateFolder(nested));
    EXPECT_EQ(modeOf(root + "/a"), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);

    // An existing folder with a wider mode is narrowed.
    QDir().mkpath(root + "/wide");
    ::chmod(QFile::encodeName(root + "/wide").constData(), 0755);
    ASSERT_TRUE(Paths::ensurePrivateFolder(root + "/wide"));
    EXPECT_EQ(modeOf(root + "/wide"), 0700u);

    // A file where the folder should be is no folder.
    QFile blocker(root + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(Paths::ensurePrivateFolder(root + "/file"));

    const QString file = nested + "/secret.json";
    ASSERT_TRUE(Paths::writePrivateFileAtomically(file, "{}"));
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_TRUE(Paths::writePrivateFileAtomically(file, "{\"a\":1}"));
    QFile readBack(file);
    ASSERT_TRUE(readBack.open(QIODevice::ReadOnly));
    EXPECT_EQ(readBack.readAll(), QByteArray("{\"a\":1}"));
    EXPECT_EQ(QDir(nested).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file is left";
}
