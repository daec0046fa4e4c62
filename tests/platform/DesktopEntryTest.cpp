/*
 * Writes small .desktop files below temporary folders and checks what load(), find(), all() and
 * searchFolders() make of them. load() reads one path, while find() and all() go along the search
 * folders, where the first file with an id wins. Those folders come from environment variables
 * read at each call, so the environment has to be set up before a file is written or looked up.
 * Icons are tested on an entry filled in by hand.
 */
#include "platform/DesktopEntry.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

// section() with -2 drops the last part, so /a/b/c.desktop creates /a/b. The file closes, and so
// flushes, when the function returns, which lets the caller load it at once. A failed ASSERT_TRUE
// leaves just this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
}

QString userApplications() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
}

} // namespace

TEST(DesktopEntry, ReadsTheKeysOfTheDesktopEntryGroup) {
    TestSupport::TemporaryHome home;
    const QString path = userApplications() + QStringLiteral("/org.example.Editor.desktop");
    // The spaces around = and at the end are dropped and \s stands for a space, which gives Text
    // Editor. The action group repeats Name, Exec and Icon to show that later groups do not
    // override the entry's own keys.
    writeFile(path, "# A comment\n"
                    "[Desktop Entry]\n"
                    "Type=Application\n"
                    "Name[de]=Bearbeiter\n"
                    "Name = Text\\sEditor \n"
                    "Icon=org.example.Editor\n"
                    "StartupWMClass=editor-main\n"
                    "Exec=editor --new-window %U\n"
                    "NoDisplay=true\n"
                    "Hidden=false\n"
                    "\n"
                    "[Desktop Action new]\n"
                    "Name=New Window\n"
                    "Exec=editor --other\n"
                    "Icon=other\n");

    const std::optional<DesktopEntry> entry = DesktopEntry::load(path, QStringLiteral("en_US"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->id, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(entry->filePath, path);
    EXPECT_EQ(entry->name, QStringLiteral("Text Editor"));
    EXPECT_EQ(entry->iconName, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(entry->startupWMClass, QStringLiteral("editor-main"));
    EXPECT_EQ(entry->exec, QStringLiteral("editor --new-window %U"));
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
}

TEST(DesktopEntry, NameIsTheBestLocalizedOneForTheLocale) {
    TestSupport::TemporaryHome home;
    const QString path = userApplications() + QStringLiteral("/org.example.Files.desktop");
    // Localized names before and after the plain one: the order in the file does not matter.
    writeFile(path, "[Desktop Entry]\n"
                    "Name[de]=Dateien\n"
                    "Name[pt_BR]=Arquivos\n"
                    "Name=Files\n"
                    "Name[pt]=Ficheiros\n"
                    "Name[de_AT]=Dateien (AT)\n"
                    "Name[fr]\n"
                    "[Desktop Action open]\n"
                    "Name[de_DE]=Öffnen\n");
    // The full locale is tried first, then its language, then the plain name: de_AT has its own,
    // de_DE falls back to de. Name[fr] has no = and is passed over, so fr_FR gets Files. The de_DE
    // name counts for nothing, as it stands in an action group.
    const std::pair<const char*, const char*> cases[] = {
        {"de_AT", "Dateien (AT)"}, {"de_DE", "Dateien"}, {"pt_BR", "Arquivos"}, {"pt_PT", "Ficheiros"},
        {"pt", "Ficheiros"},       {"fr_FR", "Files"},   {"C", "Files"},
    };
    for (const auto& [locale, expected] : cases) {
        const std::optional<DesktopEntry> entry = DesktopEntry::load(path, QLatin1String(locale));
        ASSERT_TRUE(entry.has_value()) << locale;
        EXPECT_EQ(entry->name, QString::fromUtf8(expected)) << locale;
    }
    // Without a locale given, the current one decides.
    const QLocale previous;
    // The default locale belongs to the whole process, so it is put back below; left at German it
    // would reach later tests.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(DesktopEntry::load(path)->name, QStringLiteral("Dateien"));
    QLocale::setDefault(previous);
}

TEST(DesktopEntry, RefusesFilesThatAreNoApplicationEntry) {
    TestSupport::TemporaryHome home;
    // The first three lack the group or the application type, and the bytes ff and fe never occur
    // in valid UTF-8.
    const std::pair<const char*, QByteArray> cases[] = {
        {"link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n"},
        {"no-group", "Type=Application\nName=Loose\n"},
        {"other-group", "[Something Else]\nType=Application\nName=Other\n"},
        {"bad-utf8", "[Desktop Entry]\nType=Application\nName=\xff\xfe\n"},
    };
    for (const auto& [id, contents] : cases) {
        SCOPED_TRACE(id);
        const QString path = userApplications() + u'/' + QLatin1String(id) + QStringLiteral(".desktop");
        writeFile(path, contents);
        EXPECT_FALSE(DesktopEntry::load(path).has_value());
        EXPECT_FALSE(DesktopEntry::find(QLatin1String(id)).has_value());
    }
    EXPECT_FALSE(DesktopEntry::load(userApplications() + QStringLiteral("/missing.desktop")).has_value());

    // Without a Type key the entry is still taken.
    const QString untyped = userApplications() + QStringLiteral("/untyped.desktop");
    writeFile(untyped, "[Desktop Entry]\nName=Untyped\n");
    ASSERT_TRUE(DesktopEntry::load(untyped).has_value());
    EXPECT_EQ(DesktopEntry::load(untyped)->name, QStringLiteral("Untyped"));
}

TEST(DesktopEntry, FindsTheFirstEntryAlongTheSearchFoldersReadAtEachCall) {
    TestSupport::TemporaryHome home;
    const QString root = TestSupport::makeTemporaryFolder();
    // Four parts go in, and the relative and the empty one are skipped, so just root's first and
    // second folder are searched.
    TestSupport::ScopedEnvironment dataDirs(
        "XDG_DATA_DIRS", QFile::encodeName(root + "/first:relative/dir::" + root + "/second"));
    // The user's folder leads and the two flatpak folders close the list; the order decides which
    // entry wins.
    EXPECT_EQ(DesktopEntry::searchFolders(),
              (QStringList{userApplications(), root + "/first/applications", root + "/second/applications",
                           home.path() + "/.local/share/flatpak/exports/share/applications",
                           QStringLiteral("/var/lib/flatpak/exports/share/applications")}));

    writeFile(root + "/second/applications/shared.desktop",
              "[Desktop Entry]\nType=Application\nName=Second\n");
    writeFile(root + "/second/applications/only-second.desktop",
              "[Desktop Entry]\nType=Application\nName=Only second\n");
    writeFile(root + "/first/applications/shared.desktop", "[Desktop Entry]\nType=Application\nName=First\n");
    ASSERT_TRUE(DesktopEntry::find(QStringLiteral("shared")).has_value());
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("shared"))->name, QStringLiteral("First"));
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("only-second"))->name, QStringLiteral("Only second"));

    // The user's own folder comes before every data folder.
    writeFile(userApplications() + "/shared.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("shared"))->name, QStringLiteral("Mine"));

    QStringList names;
    // The system flatpak folder is searched too and may hold entries of the machine, so other ids
    // are ignored. Three files have the id shared, yet it comes up once, with the name from the
    // leading folder.
    for (const DesktopEntry& entry : DesktopEntry::all()) {
        if (entry.id == QStringLiteral("shared") || entry.id == QStringLiteral("only-second"))
            names.append(entry.name);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Mine"), QStringLiteral("Only second")}));

    {
        TestSupport::ScopedEnvironment unset("XDG_DATA_DIRS", std::nullopt);
        // mid(1, 2) skips the user's folder and takes the two defaults that stand in for the unset
        // variable.
        EXPECT_EQ(DesktopEntry::searchFolders().mid(1, 2),
                  (QStringList{QStringLiteral("/usr/local/share/applications"),
                               QStringLiteral("/usr/share/applications")}));
        // root/second is no longer on the path, so an entry found a moment ago must be gone and
        // not come from a cache.
        EXPECT_FALSE(DesktopEntry::find(QStringLiteral("only-second")).has_value());
    }
}

TEST(DesktopEntry, RefusesIdentifiersThatAreNoSingleFileName) {
    TestSupport::TemporaryHome home;
    const QString root = TestSupport::makeTemporaryFolder();
    TestSupport::ScopedEnvironment dataDirs("XDG_DATA_DIRS", QFile::encodeName(root));
    // Entries just outside the searched folder, and a hidden one inside it.
    writeFile(root + "/outside.desktop", "[Desktop Entry]\nType=Application\nName=Outside\n");
    writeFile(root + "/applications/sub/inner.desktop", "[Desktop Entry]\nType=Application\nName=Inner\n");
    writeFile(root + "/applications/.hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\n");

    // The first three would lead to files that exist, such as
    // root/applications/../outside.desktop, so it is the id that is refused and not a missing
    // file.
    for (const char* id : {"../outside", "sub/inner", ".hidden", "", "/etc/passwd"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(DesktopEntry::find(QString::fromUtf8(id)).has_value());
    }
}

TEST(DesktopEntry, IconComesFromAnAbsoluteFileOrTheTheme) {
    const QString root = TestSupport::makeTemporaryFolder();
    const QString iconPath = root + QStringLiteral("/icon.png");
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(iconPath));

    // icon() needs no loaded file, just iconName: an absolute path is read as an image, another
    // text is looked up in the icon theme, and a miss or an empty name gives a null icon.
    DesktopEntry entry;
    entry.iconName = iconPath;
    EXPECT_FALSE(entry.icon().isNull());
    entry.iconName = root + QStringLiteral("/missing.png");
    EXPECT_TRUE(entry.icon().isNull());
    entry.iconName.clear();
    EXPECT_TRUE(entry.icon().isNull());
    entry.iconName = QStringLiteral("no-such-icon-in-any-theme");
    EXPECT_TRUE(entry.icon().isNull());
}
