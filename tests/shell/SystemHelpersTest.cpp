/*
 * Covers the shell helpers that can be tested without a desktop: their behaviour with no X
 * display, and the QR image maker. Without a display the calls must return and report failure
 * rather than crash. The images are checked in two ways, by reading them back with a separate
 * decoder and by measuring their pixels, and texts or sizes that cannot give a usable code must
 * yield no image.
 */
#include "shell/SystemHelpers.h"
#include "platform/Accessibility.h"
#include "shell/GlobalHotKeyController.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Decodes a QR image with zbar, a reader of its own.
QByteArray decodeWithZbar(const QImage& image) {
    const QString path = QDir(TestSupport::makeTemporaryFolder()).filePath(QStringLiteral("code.png"));
    if (!image.save(path, "PNG"))
        return {};
    const auto result = TestSupport::runProcess(QStringLiteral("zbarimg"),
                                                {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    QByteArray output = result.standardOutput;
    // zbarimg ends its raw output with a newline that is not part of the code, so exactly one is
    // removed.
    if (output.endsWith('\n'))
        output.chop(1);
    return output;
}

} // namespace

TEST(SystemHelpers, WithoutAnXDisplayNothingIsTrustedPostedOrGrabbed) {
    EXPECT_FALSE(Accessibility::isProcessTrusted());
    EXPECT_FALSE(Accessibility::isProcessTrustedWithPrompt());
    simulatePasteShortcut();
    openAccessibilitySettings();
    EXPECT_FALSE(pasteIntoTargetWindow(0));
    // A remembered window must make no difference when there is no server to send to.
    EXPECT_FALSE(pasteIntoTargetWindow(0x1234));

    GlobalHotKeyController controller;
    controller.registerHotKey();
    controller.registerHotKey();
    EXPECT_FALSE(controller.isRegistered());
    EXPECT_FALSE(controller.lastPressTime().has_value());
}

TEST(SystemHelpers, QRImageDecodesBackToTheText) {
    // Covers a plain link, text beyond ASCII that must survive as UTF-8, and a long text that
    // needs a denser code.
    const std::vector<QString> texts = {
        QStringLiteral("pellaro://vault#PO1-0A1B2-C3D4E-F5G6H-J7K8M-N9P0Q"),
        QStringLiteral("Grüße, 東京 — ✓"),
        QString(600, u'x'),
    };
    for (const QString& text : texts) {
        const auto image = makeQRCodeImage(text, 132);
        ASSERT_TRUE(image.has_value()) << text.toStdString();
        // The size is given in logical units and drawn at a ratio of 2, so 132 becomes 264 pixels
        // a side.
        EXPECT_EQ(image->size(), QSize(264, 264));
        EXPECT_EQ(image->devicePixelRatio(), 2.0);
        EXPECT_EQ(image->deviceIndependentSize(), QSizeF(132, 132));
        EXPECT_EQ(decodeWithZbar(*image), text.toUtf8()) << text.toStdString();
    }
}

TEST(SystemHelpers, QRImageHasWholePixelModulesCentredInAQuietZone) {
    const auto image =
        makeQRCodeImage(QStringLiteral("pellaro://vault#PO1-0A1B2-C3D4E-F5G6H-J7K8M-N9P0Q"), 132);
    ASSERT_TRUE(image.has_value());
    // The top-left finder pattern starts with a dark run of seven modules on its first row.
    int top = -1;
    int left = -1;
    // Scans row by row and stops at the first dark pixel, which is the top-left corner of the
    // symbol.
    for (int y = 0; y < image->height() && top < 0; ++y) {
        for (int x = 0; x < image->width(); ++x) {
            if (qGray(image->pixel(x, y)) < 128) {
                top = y;
                left = x;
                break;
            }
        }
    }
    ASSERT_GE(top, 0);
    int run = 0;
    while (left + run < image->width() && qGray(image->pixel(left + run, top)) < 128)
        ++run;
    // Seven modules must fill the run exactly, so a remainder means uneven modules. A run of 28
    // pixels, for instance, gives modules of 4 and asks for margins of at least 16.
    ASSERT_EQ(run % 7, 0);
    const int module = run / 7;
    EXPECT_GE(left, 4 * module);
    EXPECT_GE(top, 4 * module);
    EXPECT_EQ(left, top);
    // Centred: the symbol's right margin equals its left one, within one pixel of rounding.
    int right = image->width() - 1;
    // The top row ends in the dark edge of the top-right finder pattern, so scanning it from the
    // right finds the symbol's true edge.
    while (right > 0 && qGray(image->pixel(right, top)) >= 128)
        --right;
    EXPECT_LE(std::abs((image->width() - 1 - right) - left), 1);
    // The symbol's whole width must also be a multiple of the module size, which rules out
    // stretching further along the row.
    EXPECT_EQ((right + 1 - left) % module, 0);
}

TEST(SystemHelpers, QRImageIsNoneWhenTheTextCannotBeShown) {
    EXPECT_FALSE(makeQRCodeImage(QString(), 132).has_value());
    EXPECT_FALSE(makeQRCodeImage(QString(3000, u'x'), 132).has_value()) << "beyond any QR version";
    // So many lowercase letters need at least 105 modules a side, but 40 logical units give only
    // 80 pixels.
    EXPECT_FALSE(makeQRCodeImage(QString(1000, u'x'), 40).has_value()) << "modules would be under a pixel";
    EXPECT_FALSE(makeQRCodeImage(QStringLiteral("x"), 0).has_value());
}
