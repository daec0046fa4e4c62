/*
 * Finds the MIME type for a bare extension by putting it on a made-up file name, which need not
 * exist.
 */
#include "platform/MimeType.h"

#include <QMimeDatabase>

std::optional<QString> mimeTypeForExtension(const QString& extension) {
    if (extension.isEmpty())
        return std::nullopt;
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("name.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}
