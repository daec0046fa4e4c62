#pragma once

#include "history/ClipboardClip.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QUuid>

// The pictures the panel's cards show, made once per clip and kept while the clip is listed: the
// preview of an image, decoded straight to the size of a card's body, and the icon of the source
// application. Painting only ever draws what is kept here.
class ClipPreviewCache final {
public:
    // The picture of an image clip, or of data whose MIME type begins with "image/", scaled and cropped
    // to cover size (device-independent pixels) at the ratio; null when there are no bytes or they
    // make no image.
    QPixmap thumbnail(const ClipboardClip& clip, QSize size, qreal devicePixelRatio);
    // The icon of the application with the clip's source identifier; null when it has none.
    QIcon applicationIcon(const ClipboardClip& clip);
    // Forgets the pictures of clips that are no longer listed.
    void retain(const QList<ClipboardClip>& clips);

    qsizetype thumbnailCount() const { return m_thumbnails.size(); }
    // How many images were decoded since this cache was made.
    qsizetype decodeCount() const { return m_decodes; }

private:
    struct Thumbnail {
        QString fingerprint;
        QSize size;
        qreal devicePixelRatio = 1;
        QPixmap pixmap;
    };

    QHash<QUuid, Thumbnail> m_thumbnails;
    QHash<QString, QIcon> m_icons;
    qsizetype m_decodes = 0;
};
