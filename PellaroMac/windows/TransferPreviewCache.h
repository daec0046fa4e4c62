#pragma once

#include "relay/RoomMessage.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

// The previews of the transfer conversation's images, decoded once per message and bytes straight to
// the size a bubble shows (fitted into 280 × 200 with the image's proportions, at the screen's pixel
// ratio) and kept while the message is listed. Painting only ever draws what is kept here.
class TransferPreviewCache final {
public:
    static constexpr QSize largestPreview{280, 200};
    // Images whose reader cannot scale while decoding are decoded whole first; beyond this many
    // pixels they are not decoded at all.
    static constexpr qint64 wholeDecodePixelLimit = 40'000'000;

    // The preview of the message's previewData; null when it has none or the bytes make no image.
    QPixmap preview(const RoomMessage& message, qreal devicePixelRatio);
    // The size the preview is shown at, read from the image's header alone (nothing is decoded); an
    // invalid size when the message has no preview or its bytes name no image size.
    QSize previewSize(const RoomMessage& message);
    // Forgets the previews of messages that are no longer listed.
    void retain(const QList<RoomMessage>& messages);

    // The size an image of this size is shown at: fitted into the largest preview, proportions kept.
    static QSize fittedSize(QSize imageSize);
    // Decodes encoded image bytes fitted into target (in pixels); null when they make no image.
    static QImage decodeFitting(const QByteArray& bytes, QSize target);

    qsizetype previewCount() const { return m_previews.size(); }
    // How many images were decoded since this cache was made.
    qsizetype decodeCount() const { return m_decodes; }

private:
    struct Preview {
        QByteArray bytes;
        qreal devicePixelRatio = 1;
        QPixmap pixmap;
    };

    struct Size {
        QByteArray bytes;
        QSize size;
    };

    QHash<QString, Preview> m_previews;
    QHash<QString, Size> m_sizes;
    qsizetype m_decodes = 0;
};
