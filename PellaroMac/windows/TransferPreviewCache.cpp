/*
 * Turns the preview bytes of messages into pixmaps and display sizes, and remembers both by
 * message id. previewSize() gives the size without decoding the picture, while preview() decodes
 * to the resolution the screen needs. An entry is used only while its bytes still match the
 * message, and retain() removes entries whose messages have gone.
 */
#include "windows/TransferPreviewCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>

namespace {

bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Usually the very same shared bytes; comparing them whole only when they are not.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

// Small images are enlarged to the box as well as large ones reduced. A very flat image could
// round to nothing: 4000 by 10 in a box of 200 by 200 gives a height of 0, which is raised to 1.
QSize TransferPreviewCache::fittedSize(QSize imageSize) {
    if (imageSize.isEmpty())
        return QSize();
    QSize fitted = imageSize.scaled(largestPreview, Qt::KeepAspectRatio);
    return fitted.expandedTo(QSize(1, 1));
}

QImage TransferPreviewCache::decodeFitting(const QByteArray& bytes, QSize target) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    // Orientation stored in the image is ignored, here and in previewSize(), so the decoded
    // picture keeps the proportions that reader.size() reports.
    reader.setAutoTransform(false);
    const QSize original = reader.size();
    if (!original.isValid() || original.isEmpty())
        return QImage();
    const QSize fitted = original.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const bool scalesWhileDecoding = reader.supportsOption(QImageIOHandler::ScaledSize);
    // A format that cannot shrink while decoding needs the whole image in memory, so one above the
    // limit is given up. The product is 64-bit because 50000 by 50000 already overflows an int.
    if (!scalesWhileDecoding && qint64(original.width()) * original.height() > wholeDecodePixelLimit)
        return QImage();
    // Only a reduction is left to the reader; an enlargement is done after decoding.
    if (fitted.width() < original.width())
        reader.setScaledSize(fitted);
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    // The ratio is already part of fitted, so the image is brought to exactly that size.
    if (image.size() != fitted)
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QPixmap TransferPreviewCache::preview(const RoomMessage& message, qreal devicePixelRatio) {
    if (!message.previewData || message.previewData->isEmpty())
        return QPixmap();
    const auto found = m_previews.constFind(message.id);
    if (found != m_previews.constEnd() && found->devicePixelRatio == devicePixelRatio &&
        sameBytes(found->bytes, *message.previewData))
        return found->pixmap;

    ++m_decodes;
    // The target is in device pixels: a ratio of 2 doubles both sides. Setting the same ratio on
    // the pixmap makes it draw at its logical size again.
    const QSize target(qRound(largestPreview.width() * devicePixelRatio),
                       qRound(largestPreview.height() * devicePixelRatio));
    QPixmap pixmap;
    const QImage image = decodeFitting(*message.previewData, target);
    if (!image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(devicePixelRatio);
    }
    // A failed decode is kept too, so bytes that make no image are not tried at every rebuild.
    m_previews.insert(message.id, Preview{*message.previewData, devicePixelRatio, pixmap});
    return pixmap;
}

QSize TransferPreviewCache::previewSize(const RoomMessage& message) {
    if (!message.previewData || message.previewData->isEmpty())
        return QSize();
    const auto found = m_sizes.constFind(message.id);
    if (found != m_sizes.constEnd() && sameBytes(found->bytes, *message.previewData))
        return found->size;
    QByteArray copy = *message.previewData;
    QBuffer buffer(&copy);
    QSize size;
    if (buffer.open(QIODevice::ReadOnly)) {
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        size = fittedSize(reader.size());
    }
    // An unreadable size is stored too, so the same bytes are not examined again.
    m_sizes.insert(message.id, Size{*message.previewData, size});
    return size;
}

// Both tables are cleared by the same ids. A message that returns later is decoded and measured
// anew.
void TransferPreviewCache::retain(const QList<RoomMessage>& messages) {
    QSet<QString> ids;
    for (const RoomMessage& message : messages)
        ids.insert(message.id);
    m_previews.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    m_sizes.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
}
