#pragma once

#include <QString>
#include <optional>

// The MIME type that a file extension names, looked up as an extension alone (never by the whole
// name or the file's content); none for an empty or unknown extension.
std::optional<QString> mimeTypeForExtension(const QString& extension);
