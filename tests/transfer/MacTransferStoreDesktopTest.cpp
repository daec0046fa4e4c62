/*
 * Checks that opening the download directory creates the save folder and hands its file URL, not
 * its bare path, to the desktop's opener.
 */
#include "TransferStoreFixture.h"
#include "support/QtPrinting.h"
#include "support/ScopedEnvironment.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace TransferTest;

using TransferStoreDesktopTest = StoreFixture;

// The desktop opens folders through xdg-open; a recording program of that name first on PATH sees
// the request.
TEST_F(TransferStoreDesktopTest, OpensTheSaveFolderInTheFileManager) {
    const QString bin = TestSupport::makeTemporaryFolder();
    const QString record = TestSupport::makeTemporaryFolder() + "/opened.txt";
    ASSERT_EQ(::symlink(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-record-arguments",
                        QFile::encodeName(bin + "/xdg-open").constData()),
              0);
    // The folder goes in front of the existing PATH, so the link wins over an installed xdg-open
    // while other programs are still found.
    TestSupport::ScopedEnvironment path("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    TestSupport::ScopedEnvironment recordFile("PELLARO_TEST_RECORD_FILE", QFile::encodeName(record));

    auto store = makeStore();
    store->openDownloadDirectory();
    const QString folder = downloadsFolder() + "/Pellaro";
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The opener's record arrives some time after the call returns; waiting for the newline avoids
    // comparing a half-written line.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return readFile(record).contains("\n"); }));
    EXPECT_EQ(QString::fromUtf8(readFile(record)).trimmed(), QUrl::fromLocalFile(folder).toString());
}
