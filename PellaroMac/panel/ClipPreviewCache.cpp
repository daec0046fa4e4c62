/*
 * Keeps one thumbnail per clip id and one icon per source identifier, made on first request and
 * served from the hashes afterwards. Entries leave only through retain(), so it has to be called
 * when the list changes or the pictures of departed clips stay in memory.
 */
#include "panel/ClipPreviewCache.h"

#include "platform/ImageDecoding.h"

#include <QSet>

QPixmap ClipPreviewCache::thumbnail(const ClipboardClip& clip, QSize size, qreal devicePixelRatio) {
    // The same rule as ClipboardClip::previewImage, which decodes at full size.
    if (!clip.showsImage() || !clip.data)
        return QPixmap();
    // A hit needs the same content, size and ratio. A different ratio, as on another screen,
    // decodes again and replaces the clip's single entry.
    const auto found = m_thumbnails.constFind(clip.id);
    if (found != m_thumbnails.constEnd() && found->fingerprint == clip.fingerprint && found->size == size &&
        found->devicePixelRatio == devicePixelRatio)
        return found->pixmap;

    ++m_decodes;
    // For 190 x 149 at ratio 1.5 this asks for 285 x 224 pixels; the lower bound of 1 keeps a tiny
    // size from becoming empty.
    const QSize pixels(qMax(1, qRound(size.width() * devicePixelRatio)),
                       qMax(1, qRound(size.height() * devicePixelRatio)));
    QPixmap pixmap;
    const QImage image = ImageDecoding::decodeCovering(*clip.data, pixels);
    if (!image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        // Without the ratio the pixmap would be drawn larger than size on a dense screen.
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
    // A null icon is stored as well, so an application without one is looked up once.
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
    // An icon stays as long as at least one listed clip names its application.
    m_thumbnails.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    m_icons.removeIf([&](const auto& entry) { return !bundleIDs.contains(entry.key()); });
}
