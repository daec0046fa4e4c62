#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QVariant>

namespace {

// Targets of the selection protocol itself; they describe no content.
const QStringList protocolTargets{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                  QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

const QMimeData* currentMimeData() {
    QClipboard* board = clipboard();
    return board ? board->mimeData(QClipboard::Clipboard) : nullptr;
}

QByteArray uriListLine(const QByteArray& uri) {
    return uri + QByteArrayLiteral("\r\n");
}

} // namespace

void Pasteboard::Item::setData(const QString& type, const QByteArray& data) {
    for (Representation& representation : representations) {
        if (representation.type == type) {
            representation.data = data;
            return;
        }
    }
    representations.append(Representation{type, data});
}

void Pasteboard::Item::setString(const QString& text) {
    setData(stringType, text.toUtf8());
}

void Pasteboard::Item::setURLString(const QString& text) {
    // A URI list holds one encoded URI a line: the white space a link's text may carry stays out of
    // it, and characters outside ASCII are percent-encoded as readers expect.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    setData(fileURLType, uriListLine(url.isValid() ? url.toEncoded() : text.trimmed().toUtf8()));
}

void Pasteboard::Item::setFileURL(const QUrl& url) {
    const QByteArray encoded = url.toEncoded();
    setData(fileURLType, uriListLine(encoded));
    setData(fileManagerCopyType, QByteArrayLiteral("copy\n") + encoded);
}

Pasteboard::Pasteboard() {
    if (QClipboard* board = clipboard()) {
        m_connection = QObject::connect(board, &QClipboard::changed, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changeCount;
        });
    }
}

Pasteboard::~Pasteboard() {
    QObject::disconnect(m_connection);
}

QStringList Pasteboard::types() const {
    const QMimeData* mime = currentMimeData();
    if (!mime)
        return {};
    QStringList result;
    const QStringList formats = mime->formats();
    for (const QString& format : formats) {
        if (!protocolTargets.contains(format) && !result.contains(format))
            result.append(format);
    }
    if (result.contains(passwordManagerHintType) && !result.contains(concealedType) &&
        mime->data(passwordManagerHintType) == passwordManagerSecretHint)
        result.append(concealedType);
    return result;
}

std::optional<QByteArray> Pasteboard::data(const QString& type) const {
    const QMimeData* mime = currentMimeData();
    if (!mime || !mime->hasFormat(type))
        return std::nullopt;
    return mime->data(type);
}

std::optional<QString> Pasteboard::string() const {
    const QMimeData* mime = currentMimeData();
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

QList<QUrl> Pasteboard::fileURLs() const {
    const std::optional<QByteArray> list = data(fileURLType);
    if (!list)
        return {};
    QList<QUrl> urls;
    for (QByteArray line : list->split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        // Only local files count; a file URL naming another host is none of ours to read.
        if (url.isValid() && url.scheme() == QLatin1String("file") &&
            (url.host().isEmpty() || url.host() == QLatin1String("localhost")) && !url.path().isEmpty())
            urls.append(url);
    }
    return urls;
}

std::optional<QImage> Pasteboard::image() const {
    const QMimeData* mime = currentMimeData();
    if (!mime)
        return std::nullopt;
    if (mime->hasImage()) {
        QImage image = qvariant_cast<QImage>(mime->imageData());
        if (!image.isNull())
            return image;
    }
    // Qt's own image conversion knows only the formats of foreign clipboards; decode the others here.
    const QStringList formats = mime->formats();
    for (const QString& format : formats) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        QImage image = QImage::fromData(mime->data(format));
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

bool Pasteboard::write(const Item& item) {
    QClipboard* board = clipboard();
    if (!board)
        return false;
    auto* mime = new QMimeData;
    for (const Item::Representation& representation : item.representations)
        mime->setData(representation.type, representation.data);
    board->setMimeData(mime, QClipboard::Clipboard);
    // Asks the X server who owns the selection now: setting the owner can be refused, and Qt's own
    // ownership flag would not tell.
    return board->mimeData(QClipboard::Clipboard) == mime;
}
