/*
 * Checks how image previews are sized and when they are decoded again. The cache keeps a result
 * per message and reuses it while the image bytes and the pixel ratio stay the same; decodeCount
 * tells a reused preview from a new one.
 */
#include "windows/TransferPreviewCache.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

// Previews of the conversation's images: fitted into 280 × 200, decoded once per message and bytes.

namespace {

// Name and type claim a PNG whatever the bytes are, so a broken image can only be noticed by
// decoding it.
RoomMessage imageMessage(const QString& id, const QByteArray& bytes) {
    RoomMessage message;
    message.id = id;
    message.content = MessageContent::file(FileMetadata{
        QStringLiteral("p.png"), bytes.size(), QStringLiteral("image/png"), {}, {}, std::nullopt});
    message.previewData = bytes;
    return message;
}

} // namespace

// The smaller of the two scales wins: 1000 × 500 allows 0.28 across and 0.4 down, so it becomes
// 280 × 140. Small images grow: 50 × 50 is scaled by 4 to 200 × 200. For 1 × 20000 the scale of
// 0.01 would leave no width, so a side never drops below 1.
TEST(TransferPreviewCache, FitsEveryShapeInto280By200KeepingItsProportions) {
    const struct {
        QSize image;
        QSize shown;
    } cases[] = {
        {{1000, 500}, {280, 140}}, {{500, 1000}, {100, 200}}, {{50, 50}, {200, 200}},
        {{280, 200}, {280, 200}},  {{1, 20000}, {1, 200}},    {{20000, 1}, {280, 1}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(TransferPreviewCache::fittedSize(test.image), test.shown) << test.image.width();
}

TEST(TransferPreviewCache, DecodesOncePerMessageAndBytesAtThePixelRatio) {
    TransferPreviewCache cache;
    const QByteArray wide = TestSupport::encodedImage("PNG", QSize(1200, 600));
    const RoomMessage message = imageMessage(QStringLiteral("a"), wide);
    const QPixmap first = cache.preview(message, 2.0);
    ASSERT_FALSE(first.isNull());
    // 1200 × 600 fits as 280 × 140, and ratio 2.0 doubles that to 560 × 280 real pixels.
    EXPECT_EQ(first.size(), QSize(560, 280));
    EXPECT_EQ(first.deviceIndependentSize().toSize(), QSize(280, 140));
    EXPECT_EQ(cache.decodeCount(), 1);

    // The same bytes again, even in a copy of the message: nothing decoded.
    RoomMessage copy = message;
    copy.isLoadingFile = true;
    cache.preview(copy, 2.0);
    EXPECT_EQ(cache.decodeCount(), 1);

    // New bytes for the same id, or another ratio, decode again.
    copy.previewData = TestSupport::encodedImage("PNG", QSize(100, 400));
    EXPECT_EQ(cache.preview(copy, 2.0).deviceIndependentSize().toSize(), QSize(50, 200));
    EXPECT_EQ(cache.decodeCount(), 2);
    cache.preview(copy, 1.0);
    EXPECT_EQ(cache.decodeCount(), 3);

    // Bytes that make no image give nothing, once.
    const RoomMessage broken = imageMessage(QStringLiteral("b"), QByteArrayLiteral("not an image"));
    EXPECT_TRUE(cache.preview(broken, 1.0).isNull());
    EXPECT_TRUE(cache.preview(broken, 1.0).isNull());
    EXPECT_EQ(cache.decodeCount(), 4);

    // Just the broken message is kept, and the count of 1 shows that a failed decode is remembered
    // as an entry too.
    cache.retain({broken});
    EXPECT_EQ(cache.previewCount(), 1);
}

TEST(TransferPreviewCache, AThinTallImageStaysSmall) {
    const QImage image = TransferPreviewCache::decodeFitting(
        TestSupport::encodedImage("PNG", QSize(1, 20000)), QSize(280, 200));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1, 200));
}
