#pragma once

#include <QString>
#include <optional>

namespace MimeTypes {

// Whether a MIME type names an image: it begins with "image/", compared with case, as the types of
// clips, pasteboard formats and received files are written.
bool isImage(const QString& mimeType);
bool isImage(const std::optional<QString>& mimeType);

// The MIME type that a file extension names, looked up as an extension alone (never by the whole
// name or the file's content); none for an empty or unknown extension.
std::optional<QString> forExtension(const QString& extension);

} // namespace MimeTypes
