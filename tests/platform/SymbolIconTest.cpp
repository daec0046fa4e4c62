#include "platform/SymbolIcon.h"
#include "support/QtPrinting.h"

#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>

// Every symbol the views name, with the picture of our own it falls back on.
TEST(SymbolIconTest, EverySymbolOfTheViewsHasAPictureInTheRequestedColour) {
    const QStringList names{
        QStringLiteral("clock.arrow.circlepath"),
        QStringLiteral("text.alignleft"),
        QStringLiteral("link"),
        QStringLiteral("photo"),
        QStringLiteral("doc"),
        QStringLiteral("pin.fill"),
        QStringLiteral("magnifyingglass"),
        QStringLiteral("xmark.circle.fill"),
        QStringLiteral("arrow.left.arrow.right"),
        QStringLiteral("pause.fill"),
        QStringLiteral("play.fill"),
        QStringLiteral("text.bubble.fill"),
        QStringLiteral("safari.fill"),
        QStringLiteral("photo.fill"),
        QStringLiteral("folder.fill"),
        QStringLiteral("doc.fill"),
        QStringLiteral("icloud.and.arrow.up"),
        QStringLiteral("checkmark.icloud"),
        QStringLiteral("icloud.and.arrow.down"),
        QStringLiteral("internaldrive"),
        QStringLiteral("icloud"),
        QStringLiteral("icloud.fill"),
        QStringLiteral("icloud.slash"),
        QStringLiteral("lock.icloud.fill"),
        QStringLiteral("power"),
        QStringLiteral("command"),
        QStringLiteral("lock.shield.fill"),
        QStringLiteral("eye.slash.fill"),
        QStringLiteral("eye.slash"),
        QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("checkmark"),
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("arrow.triangle.2.circlepath"),
        QStringLiteral("wifi"),
        QStringLiteral("wifi.slash"),
        QStringLiteral("bolt.horizontal.fill"),
        QStringLiteral("network"),
        QStringLiteral("qrcode"),
        QStringLiteral("folder"),
        QStringLiteral("folder.badge.gearshape"),
        QStringLiteral("arrow.counterclockwise"),
        QStringLiteral("trash"),
        QStringLiteral("iphone.and.arrow.forward"),
        QStringLiteral("arrow.left.arrow.right.circle"),
        QStringLiteral("paperclip"),
        QStringLiteral("doc.on.clipboard"),
        QStringLiteral("doc.on.doc"),
        QStringLiteral("arrow.up.circle.fill"),
        QStringLiteral("arrow.down.doc.fill"),
        QStringLiteral("video"),
        QStringLiteral("waveform"),
        QStringLiteral("doc.richtext"),
        QStringLiteral("clock.badge.xmark"),
        QStringLiteral("plus"),
        QStringLiteral("minus.circle.fill"),
    };
    const QColor colour = QColor::fromRgbF(0.08f, 0.55f, 0.98f);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(QImage(SymbolIcon::fallbackPath(name)).isNull());
        EXPECT_FALSE(SymbolIcon::themeNames(name).isEmpty());
        const QPixmap pixmap = SymbolIcon::pixmap(name, 16, colour, 2.0);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(32, 32));
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        // Drawn pixels are the colour asked for, whatever the picture's own colour.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() != 255)
                    continue;
                ++opaque;
                EXPECT_EQ(pixel.rgb(), colour.rgb());
            }
        }
        EXPECT_GT(opaque, 0);
    }
}

TEST(SymbolIconTest, UnknownNamesGiveNothingAndWidgetsCarryTheirSymbol) {
    EXPECT_TRUE(SymbolIcon::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_TRUE(SymbolIcon::pixmap(QStringLiteral("no.such.symbol"), 12, Qt::black, 1.0).isNull());
    EXPECT_EQ(SymbolIcon::fallbackPath(QStringLiteral("../pin.fill")), QString());

    QLabel label;
    SymbolIcon::setSymbolName(&label, QStringLiteral("pin.fill"));
    EXPECT_EQ(SymbolIcon::symbolName(&label), QStringLiteral("pin.fill"));
    EXPECT_EQ(label.property(SymbolIcon::symbolNameProperty).toString(), QStringLiteral("pin.fill"));
}
