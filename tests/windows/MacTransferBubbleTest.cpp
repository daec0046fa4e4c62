/*
 * Builds transfer bubbles from hand-made messages and checks what they show, where they sit and
 * what their buttons and menus do. Each test owns a preview cache and a pasteboard, declared
 * before the bubbles that receive pointers to them, so both outlive the bubbles. Geometry is read
 * only after setRowWidth, since positions depend on the row. Copy results are read back from the
 * application's clipboard, while opening, revealing and saving are caught by handlers.
 */
#include "windows/MacTransferBubble.h"
#include "platform/Pasteboard.h"
#include "support/QtPrinting.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"
#include "windows/TransferPreviewCache.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

// Bubbles over messages of every kind, on the offscreen platform's in-process clipboard.

using TestSupport::waitUntil;

namespace {

// Gives 408, so the last pixel column of a row is 407.
constexpr int kRowWidth = 440 - 32;

// Real files on disk for the messages to point at. The folder is declared first because both paths
// are derived from it. The image is a decodable 600 by 300 PNG, whereas the PDF holds only its
// header, enough for tests that need the file merely to exist. Both QFile objects close at the end
// of the constructor, so the contents are written out before a test uses them.
struct Fixture {
    QString folder = TestSupport::makeTemporaryFolder();
    QString imagePath = QDir(folder).filePath(QStringLiteral("photo.png"));
    QString pdfPath = QDir(folder).filePath(QStringLiteral("report.pdf"));

    Fixture() {
        QFile image(imagePath);
        image.open(QIODevice::WriteOnly);
        image.write(TestSupport::encodedImage("PNG", QSize(600, 300), Qt::blue));
        QFile pdf(pdfPath);
        pdf.open(QIODevice::WriteOnly);
        pdf.write("%PDF-1.4");
    }
};

RoomMessage textMessage(bool isMine, const QString& text = QStringLiteral("Hello there")) {
    RoomMessage message;
    message.id = QStringLiteral("text-1");
    message.timestamp = Timestamp::fromSecondsSince1970(1'700'000'000);
    message.isMine = isMine;
    message.content = MessageContent::text(text);
    message.sourceDevice = QStringLiteral("Ann's iPhone");
    return message;
}

// Leaves isMine and sourceDevice at their defaults, which is why the file rows in the table below
// expect the left side and an empty device name. Without a path the message has no local URL at
// all, a different case from a URL whose file is missing.
RoomMessage fileMessage(const QString& mime, std::optional<QString> path, const QString& name = "photo.png") {
    RoomMessage message;
    message.id = QStringLiteral("file-1");
    message.timestamp = Timestamp::fromSecondsSince1970(1'700'000'000);
    message.content = MessageContent::file(FileMetadata{name, 1'234'567, mime, {}, {}, std::nullopt});
    if (path)
        message.localFileURL = QUrl::fromLocalFile(*path);
    return message;
}

// The caller owns the menu that makeContextMenu returns, so it is held in a unique_ptr. Separators
// become "-", which lets one list check both the entries and their grouping.
QStringList menuTitles(MacTransferBubble& bubble) {
    std::unique_ptr<QMenu> menu(bubble.makeContextMenu());
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

QString clipboardText() {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace

// Runs one table of messages through the same checks, so that state line, buttons and menu are
// compared together for each kind. The rows matter most where flags and files disagree, such as an
// expired message whose file is still on disk.
TEST(MacTransferBubble, EachKindOfMessageShowsItsSideTintFooterStateButtonsAndMenu) {
    Fixture files;
    RoomMessage own = textMessage(true);
    RoomMessage lan = textMessage(false);
    lan.viaLAN = true;
    RoomMessage image = fileMessage(QStringLiteral("image/png"), files.imagePath);
    image.previewData = TestSupport::encodedImage("PNG", QSize(600, 300));
    RoomMessage imageWithoutFile = fileMessage(QStringLiteral("image/png"), std::nullopt);
    // A file key without a local file still gives no state line, no buttons and a menu with
    // nothing but Delete.
    imageWithoutFile.fileKey = QStringLiteral("k");
    RoomMessage loading = fileMessage(QStringLiteral("image/png"), files.imagePath);
    // The file exists here, yet loading wins for the state line and hides the buttons. The menu
    // still offers the file actions.
    loading.isLoadingFile = true;
    RoomMessage expired = fileMessage(QStringLiteral("video/mp4"), std::nullopt, "clip.mp4");
    expired.isExpired = true;
    RoomMessage expiredWithFile = fileMessage(QStringLiteral("application/pdf"), files.pdfPath, "report.pdf");
    // A file that is present outranks expiry: this row expects the full actions, while the expired
    // clip without a file shows "expired".
    expiredWithFile.isExpired = true;
    // The path is set but nothing was ever written there, so the state is "fileGone" rather than
    // the "none" of a message without a path.
    RoomMessage gone = fileMessage(QStringLiteral("audio/mpeg"), files.folder + "/missing.mp3", "song.mp3");
    // Expects the symbol "doc.fill", where the lower-case PDF row expects "doc.richtext".
    RoomMessage upperPDF = fileMessage(QStringLiteral("APPLICATION/PDF"), std::nullopt, "x.pdf");

    // The button says "Save…" and the menu says "Save As…", so the two lists can't be merged.
    const QStringList fileActions{"Open", "Show in Folder", "Save…"};
    const QStringList fileMenu{"Open", "Show in Folder", "Save As…", "-", "Delete"};
    const struct {
        const char* name;
        RoomMessage message;
        bool right;
        const char* tint;
        const char* device;
        bool lan;
        const char* state;
        QStringList buttons;
        QStringList menu;
        const char* symbol;
    } cases[] = {
        {"own text", own, true, "accent", "", false, "none", {"Copy"}, {"Copy", "-", "Delete"}, ""},
        {"LAN text",
         lan,
         false,
         "primary",
         "Ann's iPhone",
         true,
         "none",
         {"Copy"},
         {"Copy", "-", "Delete"},
         ""},
        {"image", image, false, "primary", "", false, "actions", QStringList{"Copy Image"} + fileActions,
         fileMenu, "photo"},
        {"image without file",
         imageWithoutFile,
         false,
         "primary",
         "",
         false,
         "none",
         {},
         {"-", "Delete"},
         "photo"},
        {"loading", loading, false, "primary", "", false, "receiving", {}, fileMenu, "photo"},
        {"expired", expired, false, "primary", "", false, "expired", {}, {"-", "Delete"}, "video"},
        {"expired with file", expiredWithFile, false, "primary", "", false, "actions", fileActions, fileMenu,
         "doc.richtext"},
        {"file gone", gone, false, "primary", "", false, "fileGone", {}, {"-", "Delete"}, "waveform"},
        {"upper-case PDF", upperPDF, false, "primary", "", false, "none", {}, {"-", "Delete"}, "doc.fill"},
    };
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MacTransferBubble bubble(test.message, &previews, &pasteboard);
        bubble.setRowWidth(kRowWidth);
        EXPECT_EQ(bubble.isMine(), test.right);
        // The far side keeps its gap; the near side is flush with the row.
        const QRect rect = bubble.bubbleRect();
        // QRect::right() is the last column inside the rectangle, not the one after it. A bubble
        // flush right in a 408 wide row therefore ends at 407, and the gap on the far side is 407
        // minus right().
        if (test.right) {
            EXPECT_EQ(rect.right(), kRowWidth - 1);
            EXPECT_GE(rect.left(), MacTransferBubble::farSideGap);
        } else {
            EXPECT_EQ(rect.left(), 0);
            EXPECT_GE(kRowWidth - 1 - rect.right(), MacTransferBubble::farSideGap);
        }
        EXPECT_EQ(bubble.tintRole(), test.tint);
        EXPECT_EQ(bubble.footerDeviceName(), test.device);
        EXPECT_EQ(bubble.showsLANMarker(), test.lan);
        EXPECT_FALSE(bubble.timeText().isEmpty());
        EXPECT_EQ(bubble.stateLineName(), test.state);
        EXPECT_EQ(bubble.buttonTitles(), test.buttons);
        EXPECT_EQ(menuTitles(bubble), test.menu);
        EXPECT_EQ(bubble.fileSymbolName(), test.symbol);
        // The static height must match the laid-out widget for the same message, width and cache,
        // or a caller that reserves space from heightFor would leave a gap or cut the bubble off.
        EXPECT_EQ(bubble.height(), MacTransferBubble::heightFor(test.message, kRowWidth, &previews));
        // The tile keeps its size for every file row, with or without preview data.
        if (bubble.message().content.fileValue()) {
            EXPECT_EQ(bubble.tileRect().size(), QSize(34, 34));
        }
    }
    // An own message never names its device, even when it has one.
    MacTransferBubble mine(own, &previews, &pasteboard);
    EXPECT_EQ(mine.footerDeviceName(), "");
}

// The smaller of the two scale factors decides. For 300 by 1200 the height allows 200/1200, one
// sixth, and the width 280/300, so the result is 50 by 200.
TEST(MacTransferBubble, APreviewFitsIn280By200KeepingItsShape) {
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    RoomMessage tall = fileMessage(QStringLiteral("image/png"), std::nullopt);
    tall.previewData = TestSupport::encodedImage("PNG", QSize(300, 1200));
    MacTransferBubble bubble(tall, &previews, &pasteboard);
    bubble.setRowWidth(kRowWidth);
    EXPECT_EQ(bubble.previewRect().size(), QSize(50, 200));

    RoomMessage broken = tall;
    // Bytes that don't decode as an image yield no preview area, not an empty frame.
    broken.previewData = QByteArrayLiteral("no image here");
    MacTransferBubble none(broken, &previews, &pasteboard);
    none.setRowWidth(kRowWidth);
    EXPECT_TRUE(none.previewRect().isNull());
}

TEST(MacTransferBubble, CopyShowsCopiedUntilTheFirstTimerEndsAndTheMenuCopiesQuietly) {
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    auto bubble =
        std::make_unique<MacTransferBubble>(textMessage(false, "first text"), &previews, &pasteboard);
    // Short enough to wait for, and shorter than the 250 milliseconds spun at the end of this
    // test.
    bubble->copiedFeedbackMilliseconds = 150;
    bubble->show();
    bubble->button(QStringLiteral("Copy"))->click();
    EXPECT_EQ(clipboardText(), "first text");
    EXPECT_TRUE(bubble->copied());
    EXPECT_EQ(bubble->buttonTitles(), QStringList{"Copied"});
    // A changed version of the same message keeps the feedback.
    RoomMessage changed = bubble->message();
    changed.viaLAN = true;
    bubble->setMessage(changed);
    EXPECT_EQ(bubble->buttonTitles(), QStringList{"Copied"});
    ASSERT_TRUE(waitUntil([&] { return !bubble->copied(); }));
    EXPECT_EQ(bubble->buttonTitles(), QStringList{"Copy"});

    // Emptied first, so the text found afterwards can only come from the menu action and not from
    // the earlier button click.
    QGuiApplication::clipboard()->clear();
    {
        std::unique_ptr<QMenu> menu(bubble->makeContextMenu());
        menu->actions().first()->trigger();
    }
    EXPECT_EQ(clipboardText(), "first text");
    EXPECT_FALSE(bubble->copied());

    // A bubble that goes while its timer runs takes the timer with it.
    bubble->button(QStringLiteral("Copy"))->click();
    bubble.reset();
    // Waits past the 150 millisecond feedback time. A timer that outlived the bubble would fire
    // within this wait and touch a destroyed object.
    TestSupport::spinEventLoop(std::chrono::milliseconds(250));
}

TEST(MacTransferBubble, CopyImageWritesPNGAndAFileGoneFromDiskGivesWayToItsLine) {
    Fixture files;
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    MacTransferBubble bubble(fileMessage(QStringLiteral("image/png"), files.imagePath), &previews,
                             &pasteboard);
    QStringList opened;
    // Both handlers append to one list, the second with a prefix, so the list shows which action
    // ran and in what order.
    bubble.openFileHandler = [&](const QUrl& url) { opened.append(url.toLocalFile()); };
    bubble.revealFileHandler = [&](const QUrl& url) {
        opened.append(QStringLiteral("reveal ") + url.toLocalFile());
    };
    QList<QString> saved;
    bubble.onSaveAs = [&](const RoomMessage& message) { saved.append(message.id); };
    bubble.show();

    bubble.button(QStringLiteral("Copy Image"))->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data->hasFormat(Pasteboard::pngType));
    // Decoding the clipboard bytes proves they are a real PNG at the full 600 by 300, not a scaled
    // preview.
    EXPECT_EQ(QImage::fromData(data->data(Pasteboard::pngType), "PNG").size(), QSize(600, 300));
    bubble.button(QStringLiteral("Open"))->click();
    bubble.button(QStringLiteral("Show in Folder"))->click();
    bubble.button(QStringLiteral("Save…"))->click();
    EXPECT_EQ(opened, (QStringList{files.imagePath, "reveal " + files.imagePath}));
    EXPECT_EQ(saved, QList<QString>{"file-1"});

    // The file goes behind the bubble's back: the next action finds out and does nothing.
    ASSERT_TRUE(QFile::remove(files.imagePath));
    bubble.button(QStringLiteral("Open"))->click();
    // Still the two entries from the earlier Open and Show in Folder clicks, so the handler was
    // not called for the missing file.
    EXPECT_EQ(opened.size(), 2);
    // The buttons may go only after the click has returned, so the test polls before it checks the
    // state line and menu.
    ASSERT_TRUE(waitUntil([&] { return bubble.buttonTitles().isEmpty(); }));
    EXPECT_EQ(bubble.stateLineName(), "fileGone");
    EXPECT_EQ(menuTitles(bubble), (QStringList{"-", "Delete"}));
}

TEST(MacTransferBubble, NamesShowWithoutBidirectionalControls) {
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    RoomMessage message = textMessage(false);
    // U+202E makes the text after it run right to left, so "fdp.exe" would be displayed as
    // "exe.pdf". The bubble must drop the character and keep the rest in order.
    message.sourceDevice = QStringLiteral("Ann\u202Efdp.exe");
    MacTransferBubble bubble(message, &previews, &pasteboard);
    EXPECT_EQ(bubble.footerDeviceName(), "Annfdp.exe");
}

TEST(MacTransferBubble, ALongTextGetsAllTheHeightItsLabelNeeds) {
    TransferPreviewCache previews;
    Pasteboard pasteboard;
    const QString body =
        QStringLiteral("A sentence that wraps over several lines of the bubble. ").repeated(12) +
        QStringLiteral("\n\nAnd a last paragraph.");
    MacTransferBubble bubble(textMessage(false, body), &previews, &pasteboard);
    bubble.setRowWidth(kRowWidth);
    bubble.show();
    QLabel* label = nullptr;
    // The label is found by its exact text, which also requires the bubble to hand the body over
    // unchanged, blank line included.
    for (QLabel* candidate : bubble.findChildren<QLabel*>()) {
        if (candidate->text() == body)
            label = candidate;
    }
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->height(), 3 * label->fontMetrics().lineSpacing());
    // The height must equal what the wrapped text needs at the label's actual width. Less would
    // clip the last lines and more would leave empty space.
    EXPECT_EQ(label->heightForWidth(label->width()), label->height());
    EXPECT_LE(bubble.bubbleRect().right(), kRowWidth - 1 - MacTransferBubble::farSideGap);
}
