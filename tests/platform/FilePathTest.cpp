/*
 * Checks path handling as plain text rules: splitting into components and extensions, shortening
 * the home folder to a tilde, and deciding whether one path lies inside another. The paths need
 * not exist for the expected results to hold.
 */
#include "platform/FilePath.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

TEST(FilePath, ComponentsAndExtensions) {
    // The last dot splits a name, so archive.tar.gz gives gz and archive.tar. A leading or a final
    // dot starts no extension.
    const struct {
        QString path;
        QString last;
        QString parent;
        QString extension;
        QString base;
    } cases[] = {
        {"a/b/", "b", "a", "", "b"},
        {"/photo.jpg", "photo.jpg", "/", "jpg", "photo"},
        {"archive.tar.gz", "archive.tar.gz", "", "gz", "archive.tar"},
        {".bashrc", ".bashrc", "", "", ".bashrc"},
        {"file.", "file.", "", "", "file."},
        {"/", "/", "/", "", "/"},
        {"", "", "", "", ""},
    };
    for (const auto& [path, last, parent, extension, base] : cases) {
        EXPECT_EQ(FilePath::lastComponent(path), last) << path.toStdString();
        EXPECT_EQ(FilePath::deletingLastComponent(path), parent) << path.toStdString();
        // The extension calls get the last component, not the whole path.
        EXPECT_EQ(FilePath::extension(last), extension) << path.toStdString();
        EXPECT_EQ(FilePath::deletingExtension(last), base) << path.toStdString();
    }
}

TEST(FilePath, HomeAndInsideOnWholeComponents) {
    TestSupport::ScopedEnvironment home("HOME", QByteArray("/home/ann"));
    EXPECT_EQ(FilePath::abbreviatingHome("/home/ann"), "~");
    EXPECT_EQ(FilePath::abbreviatingHome("/home/ann/Downloads/Pellaro"), "~/Downloads/Pellaro");
    EXPECT_EQ(FilePath::abbreviatingHome("/home/ann2/Downloads"), "/home/ann2/Downloads");

    EXPECT_TRUE(FilePath::liesInside("/a/b/c", "/a/b"));
    // Dot-dot parts are resolved before comparing: this path becomes /a/b/c and is inside, while
    // /a/b/../../c becomes /c and is outside.
    EXPECT_TRUE(FilePath::liesInside("/a/b/x/../c", "/a/b/"));
    EXPECT_FALSE(FilePath::liesInside("/a/b", "/a/b"));
    EXPECT_FALSE(FilePath::liesInside("/a/bc", "/a/b"));
    EXPECT_FALSE(FilePath::liesInside("/a/b/../../c", "/a/b"));
}
