/*
 * Presses the save-folder group's buttons and follows each choice into the transfer store and back
 * to the text shown. The file chooser and the refusal message are closures on the section, so no
 * dialog opens; the fixture records the folder a chooser started in and the refusals. Several
 * sections can stand over one store, and the tests check that they follow the store, not just
 * their own buttons. Paths inside the home are shown with "~".
 */
#include "windows/TransferFolderSection.h"
#include "platform/Pasteboard.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/QtPrinting.h"
#include "support/TemporaryHome.h"
#include "support/TestSupport.h"
#include "transfer/MacTransferStore.h"
#include "windows/ElidedPathLabel.h"

#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

// The save-folder group over the real store in a home of its own.

namespace {

class TransferFolderSectionTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so home is already in place when
    // Paths::defaultsFile() is asked for a path. Declaring home below defaults would look the path
    // up before the temporary home exists. The store comes after the defaults and the pasteboard
    // it is given.
    TransferFolderSectionTest()
        : defaults(Paths::defaultsFile()),
          store(std::make_unique<MacTransferStore>(QStringLiteral("device"), QStringLiteral("Desk"),
                                                   std::nullopt, std::nullopt, defaults, pasteboard)) {}

    // A chooser that answers what the test says and records where it started.
    TransferFolderSection::FolderChooser answering(std::optional<QString> folder) {
        // The folder is captured by value because the chooser runs long after this function has
        // returned.
        return [this, folder](QWidget*, const QUrl& start) -> std::optional<QUrl> {
            // Recorded before the answer is looked at, so a cancelled choice leaves its start
            // folder too.
            starts.append(start.toLocalFile());
            if (!folder)
                return std::nullopt;
            return QUrl::fromLocalFile(*folder);
        };
    }

    TestSupport::TemporaryHome home;
    UserDefaults defaults;
    Pasteboard pasteboard;
    std::unique_ptr<MacTransferStore> store;
    QStringList starts;
    QStringList refusals;
};

} // namespace

TEST_F(TransferFolderSectionTest, ChoosesResetsAndRefusesTheStoresOwnFolder) {
    TransferFolderSection section(*store);
    // A second section over the same store, as another window would have. Its buttons are never
    // pressed.
    TransferFolderSection other(*store);
    section.refusalPresenter = [this](QWidget*, const QString& message) { refusals.append(message); };
    section.show();
    const QString defaultPath = store->downloadDirectory().toLocalFile();
    EXPECT_FALSE(section.showsReset());
    EXPECT_FALSE(section.resetButton()->isVisible());
    EXPECT_TRUE(section.shownPath().startsWith("~/")) << section.shownPath().toStdString();
    // Nothing made the default folder yet.
    EXPECT_TRUE(section.showsMissingFolderLine());

    // Cancelled: nothing changes; the chooser started in the current folder.
    section.folderChooser = answering(std::nullopt);
    section.chooseButton()->click();
    EXPECT_EQ(starts, QStringList{defaultPath});
    EXPECT_EQ(store->downloadDirectory().toLocalFile(), defaultPath);

    const QString chosen = home.path() + QStringLiteral("/Received");
    // The folder is made first, so the missing-folder line must go away once it is chosen.
    ASSERT_TRUE(QDir().mkpath(chosen));
    section.folderChooser = answering(chosen);
    section.chooseButton()->click();
    EXPECT_EQ(store->downloadDirectory().toLocalFile(), chosen);
    EXPECT_TRUE(section.resetButton()->isVisible());
    EXPECT_EQ(section.shownPath(), "~/Received");
    EXPECT_FALSE(section.showsMissingFolderLine());
    // The other window's section follows the store.
    EXPECT_EQ(other.shownPath(), "~/Received");

    // The store's own folder, or one inside it, is refused and explained.
    for (const QString& inside :
         {store->rootDirectory().toLocalFile(), store->filesDirectory().toLocalFile()}) {
        // A refused choice must leave the earlier folder in place, not fall back to the default.
        section.folderChooser = answering(inside);
        section.chooseButton()->click();
        EXPECT_EQ(store->downloadDirectory().toLocalFile(), chosen);
    }
    // The list holds the same text twice, once for each pass of the loop above.
    EXPECT_EQ(refusals, QStringList(2, TransferFolderSection::insideStoreText()));

    section.resetButton()->click();
    EXPECT_EQ(store->downloadDirectory().toLocalFile(), defaultPath);
    EXPECT_FALSE(section.resetButton()->isVisible());
}

TEST_F(TransferFolderSectionTest, ALongPathLosesItsMiddleOnOneLineAndCopiesWhole) {
    const QString deep = home.path() + QStringLiteral("/a-rather-long-folder-name/") + QString(60, u'x') +
                         QStringLiteral("/the-end");
    ASSERT_TRUE(QDir().mkpath(deep));
    // Set on the store before the section exists, so the section has to read the current folder
    // when it is built.
    ASSERT_TRUE(store->setDownloadDirectory(QUrl::fromLocalFile(deep)));
    TransferFolderSection section(*store);
    section.resize(440, 200);
    section.show();
    ElidedPathLabel* label = section.pathLabel();
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith("~/a-rather")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("the-end")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Measured with the label's own font, the shortened text must fit the width inside its
    // margins, so it stays on one line.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    // Wider, less is cut.
    section.resize(1400, 200);
    // Not strictly more, because the check asks only that widening never cuts further.
    EXPECT_GE(label->text().size(), shown.size());

    QString copied;
    label->copyHandler = [&](const QString& path) { copied = path; };
    label->copyPath();
    // The full path is handed over, with "~" for the home but without the ellipsis that the label
    // shows.
    EXPECT_EQ(copied, QStringLiteral("~/a-rather-long-folder-name/") + QString(60, u'x') + "/the-end");
}
