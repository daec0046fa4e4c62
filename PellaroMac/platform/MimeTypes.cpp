/*
 * Tests MIME types for images and finds the type for a bare extension through a made-up file name.
 */
#include "platform/MimeTypes.h"

#include <QMimeDatabase>

namespace {
constexpr QLatin1StringView imagePrefix("image/");
} // namespace

bool MimeTypes::isImage(const QString& mimeType) {
    return mimeType.startsWith(imagePrefix, Qt::CaseSensitive);
}

bool MimeTypes::isImage(const std::optional<QString>& mimeType) {
    return mimeType && isImage(*mimeType);
}

std::optional<QString> MimeTypes::forExtension(const QString& extension) {
    if (extension.isEmpty())
        return std::nullopt;
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("name.") + extension, QMimeDatabase::MatchExtension);
    // Qt answers an unknown extension with its valid default type, application/octet-stream, so
    // isValid() alone would let it through.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}
