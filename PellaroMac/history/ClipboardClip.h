#pragma once

#include "platform/Timestamp.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <optional>

enum class ClipboardClipKind { text, link, image, file };

namespace ClipboardClipKinds {
inline constexpr std::array<ClipboardClipKind, 4> allCases{ClipboardClipKind::text, ClipboardClipKind::link,
                                                           ClipboardClipKind::image, ClipboardClipKind::file};
// "text", "link", "image", "file".
QString rawValue(ClipboardClipKind kind);
std::optional<ClipboardClipKind> fromRawValue(const QString& rawValue);
// The localized display title ("Text", "Link", "Image", "File").
QString title(ClipboardClipKind kind);
} // namespace ClipboardClipKinds

enum class ClipboardSyncState { pending, synced, remote, localOnly };

namespace ClipboardSyncStates {
// "pending", "synced", "remote", "localOnly".
QString rawValue(ClipboardSyncState state);
std::optional<ClipboardSyncState> fromRawValue(const QString& rawValue);
} // namespace ClipboardSyncStates

// One history item. Only updatedAt, isPinned and syncState ever change on an existing clip; any other
// change makes a new clip.
struct ClipboardClip {
    QUuid id;
    Timestamp createdAt;
    Timestamp updatedAt;
    ClipboardClipKind kind = ClipboardClipKind::text;
    std::optional<QString> text;
    std::optional<QByteArray> data;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<QString> sourceBundleID;
    std::optional<QString> sourceAppName;
    QString sourceDevice;
    QString fingerprint;
    bool isPinned = false;
    ClipboardSyncState syncState = ClipboardSyncState::localOnly;

    // 600 KiB of UTF-8 text.
    static constexpr qsizetype maximumTextByteCount = 614'400;
    // 90 MiB of image or file data.
    static constexpr qsizetype maximumDataByteCount = 94'371'840;

    QString displayText() const;
    QString searchText() const;
    // Whether the MIME type begins with "image/" (compared with case).
    bool hasImageMimeType() const;
    // An image clip, or any clip whose MIME type names an image: it is shown and listed as an image.
    bool showsImage() const;
    // The decoded image of a clip that shows an image; null otherwise or when the bytes are no
    // readable image (or one too large to decode).
    QImage previewImage() const;
    // The icon of the source application's desktop entry; empty when unknown.
    QIcon sourceAppIcon() const;

    // Named apart from the fields fingerprint and kind, which C++ does not let a member function share.
    static QString fingerprintFor(ClipboardClipKind kind, const std::optional<QString>& text,
                                  const std::optional<QByteArray>& data,
                                  const std::optional<QString>& fileName);
    // link for a text that parses as an http, https, mailto or tel URI once trimmed; text otherwise.
    static ClipboardClipKind kindForText(const QString& text);
    static QStringList hexString(const QByteArray& digest);

    bool operator==(const ClipboardClip&) const = default;
};
