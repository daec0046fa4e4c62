#pragma once

#include "relay/FileMetadata.h"

#include <QString>
#include <variant>

// What a transfer message holds: a text or a file. It has no JSON form of its own; it is sealed as a
// TextPayload or a FileMetadata, or flattened into the transfer manifest.
struct MessageContent {
    std::variant<QString, FileMetadata> value;

    static MessageContent text(QString text) { return MessageContent{std::move(text)}; }
    static MessageContent file(FileMetadata metadata) { return MessageContent{std::move(metadata)}; }

    // The text, or null when this is a file.
    const QString* textValue() const { return std::get_if<QString>(&value); }
    // The file's description, or null when this is a text.
    const FileMetadata* fileValue() const { return std::get_if<FileMetadata>(&value); }

    // Same case and equal payloads: a text never equals a file.
    bool operator==(const MessageContent&) const = default;
};
