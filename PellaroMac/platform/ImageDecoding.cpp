#include "platform/ImageDecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace {

// Reads from the caller's bytes without copying them.
class Reader final {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes), m_buffer(&m_bytes) {
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setAutoTransform(false);
        m_reader.setAllocationLimit(ImageDecoding::allocationLimitMegabytes);
    }
    QImageReader& operator*() { return m_reader; }
    QImageReader* operator->() { return &m_reader; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
    QImageReader m_reader;
};

} // namespace

QImage ImageDecoding::decode(const QByteArray& bytes) {
    Reader reader(bytes);
    return reader->read();
}

QRect ImageDecoding::coveredSourceRect(QSize source, QSize target) {
    if (source.isEmpty() || target.isEmpty())
        return QRect();
    const double scale =
        std::max(double(target.width()) / source.width(), double(target.height()) / source.height());
    const int width = std::clamp(int(std::ceil(target.width() / scale)), 1, source.width());
    const int height = std::clamp(int(std::ceil(target.height() / scale)), 1, source.height());
    return QRect((source.width() - width) / 2, (source.height() - height) / 2, width, height);
}

QImage ImageDecoding::decodeCovering(const QByteArray& bytes, QSize target) {
    if (target.isEmpty())
        return QImage();
    Reader reader(bytes);
    const QSize original = reader->size();
    if (original.isValid() && !original.isEmpty()) {
        if (original.width() >= target.width() && original.height() >= target.height()) {
            // Only ever smaller: scaled whole, then cut, which lets a JPEG decode straight at a
            // fraction of its size. The scaled image is no larger than the source.
            const QSize covering = original.scaled(target, Qt::KeepAspectRatioByExpanding);
            reader->setScaledSize(covering);
            reader->setScaledClipRect(QRect(
                QPoint((covering.width() - target.width()) / 2, (covering.height() - target.height()) / 2),
                target));
            QImage image = reader->read();
            if (!image.isNull() && image.size() != target)
                image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return image;
        }
        // Grown in some direction: the reader cuts first, then scales the cut, so a thin image
        // never grows beyond the target.
        reader->setClipRect(coveredSourceRect(original, target));
        reader->setScaledSize(target);
        QImage image = reader->read();
        if (!image.isNull() && image.size() == target)
            return image;
        if (!image.isNull())
            return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return QImage();
    }
    // A format that tells its size only by decoding: decode whole (under the limit), then the same.
    const QImage image = reader->read();
    if (image.isNull())
        return QImage();
    return image.copy(coveredSourceRect(image.size(), target))
        .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
