#include "panel/ClipPreviewCache.h"

#include "panel/ClipboardHistoryFilter.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>

namespace {

bool showsPreview(const ClipboardClip& clip) {
    // The same rule as ClipboardClip::previewImage, which decodes at full size.
    return (clip.kind == ClipboardClipKind::image || ClipboardHistoryFilters::hasImageMimeType(clip)) &&
           clip.data;
}

} // namespace

QImage ClipPreviewCache::decodeCovering(const QByteArray& bytes, QSize target) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize original = reader.size();
    // Readers that know their size decode straight to the smaller size; the others decode whole once.
    if (original.isValid() && original.width() > target.width() && original.height() > target.height())
        reader.setScaledSize(original.scaled(target, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    const QSize covering = image.size().scaled(target, Qt::KeepAspectRatioByExpanding);
    if (image.size() != covering)
        image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int x = (image.width() - target.width()) / 2;
    const int y = (image.height() - target.height()) / 2;
    return image.copy(x, y, target.width(), target.height());
}

QPixmap ClipPreviewCache::thumbnail(const ClipboardClip& clip, QSize size, qreal devicePixelRatio) {
    if (!showsPreview(clip))
        return QPixmap();
    const auto found = m_thumbnails.constFind(clip.id);
    if (found != m_thumbnails.constEnd() && found->fingerprint == clip.fingerprint && found->size == size &&
        found->devicePixelRatio == devicePixelRatio)
        return found->pixmap;

    ++m_decodes;
    const QSize pixels(qMax(1, qRound(size.width() * devicePixelRatio)),
                       qMax(1, qRound(size.height() * devicePixelRatio)));
    QPixmap pixmap;
    const QImage image = decodeCovering(*clip.data, pixels);
    if (!image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(devicePixelRatio);
    }
    // A failed decode is kept too, so bytes that make no image are not tried at every rebuild.
    m_thumbnails.insert(clip.id, Thumbnail{clip.fingerprint, size, devicePixelRatio, pixmap});
    return pixmap;
}

QIcon ClipPreviewCache::applicationIcon(const ClipboardClip& clip) {
    if (!clip.sourceBundleID)
        return QIcon();
    const auto found = m_icons.constFind(*clip.sourceBundleID);
    if (found != m_icons.constEnd())
        return *found;
    const QIcon icon = clip.sourceAppIcon();
    m_icons.insert(*clip.sourceBundleID, icon);
    return icon;
}

void ClipPreviewCache::retain(const QList<ClipboardClip>& clips) {
    QSet<QUuid> ids;
    QSet<QString> bundleIDs;
    for (const ClipboardClip& clip : clips) {
        ids.insert(clip.id);
        if (clip.sourceBundleID)
            bundleIDs.insert(*clip.sourceBundleID);
    }
    m_thumbnails.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    m_icons.removeIf([&](const auto& entry) { return !bundleIDs.contains(entry.key()); });
}
