#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Decoding of images that come from outside (the clipboard, files, other devices). The encoded
// bytes are small, the pixels they describe need not be: a few hundred bytes of PNG may declare
// an image of gigabytes. Every decode therefore runs under an allocation limit and, where only a
// picture of some size is wanted, decodes straight to that size.
namespace ImageDecoding {

// The largest decoded image, in MiB: room for a photo of about 8000 × 8000 pixels.
inline constexpr int allocationLimitMegabytes = 256;

// The whole image; null when the bytes make no image or it would pass the allocation limit.
QImage decode(const QByteArray& bytes);

// The image scaled to cover target (pixels) at its own aspect ratio, with the middle cut out to
// exactly target. Only the part of the source that maps onto target is scaled, so a thin image
// asked to cover a wide target never grows beyond it. Null when the bytes make no image.
QImage decodeCovering(const QByteArray& bytes, QSize target);

// The rectangle of a source of that size that covering target shows: centred, at the source's own
// aspect ratio scaled up or down until target is filled.
QRect coveredSourceRect(QSize source, QSize target);

} // namespace ImageDecoding
