#pragma once

#include <QString>
#include <optional>

namespace MimeTypes {

// Whether a MIME type names an image: it begins with "image/", compared with case, as the types of
// clips, pasteboard formats and received files are written.
bool isImage(const QString& mimeType);
bool isImage(const std::optional<QString>& mimeType);

} // namespace MimeTypes
