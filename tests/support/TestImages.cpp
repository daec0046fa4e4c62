/*
 * Paints an opaque image in one colour and encodes it through an in-memory buffer, so no file is
 * written.
 */
#include "support/TestImages.h"

#include <QBuffer>
#include <QImage>

namespace TestSupport {

QByteArray encodedImage(const char* format, QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace TestSupport
