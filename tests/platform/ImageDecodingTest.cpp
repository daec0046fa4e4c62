#include "platform/ImageDecoding.h"
#include "support/QtPrinting.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// A thin image: red, with a green band across the middle and blue beyond it, so what survives the
// cut shows which part of the source was kept.
QByteArray bandedImage(QSize size, const char* format = "PNG") {
    QImage image(size, QImage::Format_RGB32);
    const bool tall = size.height() > size.width();
    const int length = tall ? size.height() : size.width();
    for (int i = 0; i < length; ++i) {
        const QRgb colour = i < length / 2 - 50   ? qRgb(255, 0, 0)
                            : i > length / 2 + 50 ? qRgb(0, 0, 255)
                                                  : qRgb(0, 255, 0);
        for (int j = 0; j < (tall ? size.width() : size.height()); ++j)
            image.setPixel(tall ? j : i, tall ? i : j, colour);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

quint32 crc32(QByteArrayView bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header claims another size: a few dozen bytes that ask for any number of pixels.
QByteArray pngClaiming(QSize claimed) {
    QByteArray png = TestSupport::encodedImage("PNG", QSize(1, 1));
    // Signature (8), length (4), "IHDR" (4), width (4), height (4), ... then the CRC of type and data.
    qToBigEndian<quint32>(claimed.width(), png.data() + 16);
    qToBigEndian<quint32>(claimed.height(), png.data() + 20);
    qToBigEndian<quint32>(crc32(QByteArrayView(png).sliced(12, 17)), png.data() + 29);
    return png;
}

} // namespace

// A 1 × 20000 image once asked for gigabytes: scaled whole to cover a card before the cut.
TEST(ImageDecoding, ThinImagesCoverTheTargetFromTheirMiddleOnly) {
    const QSize target(380, 298);
    for (const QSize size : {QSize(1, 20000), QSize(20000, 1), QSize(3, 20000), QSize(20000, 7)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QByteArray bytes = bandedImage(size);
        ASSERT_LT(bytes.size(), 4096);
        const QImage image = ImageDecoding::decodeCovering(bytes, target);
        ASSERT_EQ(image.size(), target);
        for (const QPoint point : {QPoint(0, 0), QPoint(379, 297), QPoint(190, 149)})
            EXPECT_EQ(QColor(image.pixel(point)), QColor(Qt::green));
    }
}

// An image larger than the card both ways comes down to it keeping its middle, whether the format
// decodes at a fraction of its size (JPEG) or whole (PNG).
TEST(ImageDecoding, LargeImagesCoverTheTargetFromTheirMiddle) {
    const QSize target(380, 298);
    const auto dominant = [](QRgb pixel) {
        const int red = qRed(pixel), green = qGreen(pixel), blue = qBlue(pixel);
        return red > green + 100 && red > blue + 100     ? 'r'
               : green > red + 100 && green > blue + 100 ? 'g'
               : blue > red + 100 && blue > green + 100  ? 'b'
                                                         : '?';
    };
    for (const char* format : {"PNG", "JPG"}) {
        for (const QSize size : {QSize(1600, 600), QSize(600, 1600), QSize(2400, 1800)}) {
            SCOPED_TRACE(testing::Message() << format << " " << size.width() << "x" << size.height());
            const QImage image = ImageDecoding::decodeCovering(bandedImage(size, format), target);
            ASSERT_EQ(image.size(), target);
            const bool tall = size.height() > size.width();
            // The kept part of the source spans the band and reaches into both sides of it.
            EXPECT_EQ(dominant(image.pixel(190, 149)), 'g');
            EXPECT_EQ(dominant(image.pixel(tall ? 190 : 3, tall ? 3 : 149)), 'r');
            EXPECT_EQ(dominant(image.pixel(tall ? 190 : 376, tall ? 294 : 149)), 'b');
        }
    }
}

TEST(ImageDecoding, CoveredSourceRectKeepsTheMiddleAtTheTargetsAspect) {
    struct Case {
        QSize source;
        QSize target;
        QRect expected;
    };
    const Case cases[] = {
        {{1600, 600}, {380, 298}, {417, 0, 766, 600}},
        {{600, 1600}, {380, 298}, {0, 564, 600, 471}},
        {{1, 20000}, {380, 298}, {0, 9999, 1, 1}},
        {{20000, 1}, {380, 298}, {9999, 0, 2, 1}},
        {{10, 5}, {380, 298}, {1, 0, 7, 5}},
        {{380, 298}, {380, 298}, {0, 0, 380, 298}},
        {{0, 10}, {380, 298}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDecoding::coveredSourceRect(c.source, c.target), c.expected)
            << c.source.width() << "x" << c.source.height();
}

TEST(ImageDecoding, ImagesThatClaimTooManyPixelsAreRefused) {
    const QByteArray bomb = pngClaiming(QSize(60000, 60000));
    ASSERT_LT(bomb.size(), 200);
    EXPECT_TRUE(ImageDecoding::decode(bomb).isNull());
    EXPECT_TRUE(ImageDecoding::decodeCovering(bomb, QSize(380, 298)).isNull());
    // The same header with an honest size still reads.
    EXPECT_EQ(ImageDecoding::decode(pngClaiming(QSize(1, 1))).size(), QSize(1, 1));
    EXPECT_TRUE(ImageDecoding::decode(QByteArray("junk")).isNull());
}
