#include "platform/MimeTypes.h"

namespace {
constexpr QLatin1StringView imagePrefix("image/");
} // namespace

bool MimeTypes::isImage(const QString& mimeType) {
    return mimeType.startsWith(imagePrefix, Qt::CaseSensitive);
}

bool MimeTypes::isImage(const std::optional<QString>& mimeType) {
    return mimeType && isImage(*mimeType);
}
