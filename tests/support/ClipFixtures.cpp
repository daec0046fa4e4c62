/*
 * Builds complete clips for tests without a real capture. The text, image and file builders all
 * pass through makeClip, which fills the fields they share, and the with... functions change one
 * field of a finished copy.
 */
#include "support/ClipFixtures.h"

namespace TestSupport {

namespace {

ClipboardClip makeClip(ClipboardClipKind kind, const std::optional<QString>& text,
                       const std::optional<QByteArray>& data, const std::optional<QString>& fileName,
                       const std::optional<QString>& mimeType, const ClipSource& source) {
    ClipboardClip clip;
    clip.id = QUuid::createUuid();
    clip.createdAt = Timestamp::now();
    // Copied and not read from the clock again, so both dates are exactly equal.
    clip.updatedAt = clip.createdAt;
    clip.kind = kind;
    clip.text = text;
    clip.data = data;
    clip.fileName = fileName;
    clip.mimeType = mimeType;
    clip.sourceBundleID = source.bundleID;
    clip.sourceAppName = source.appName;
    clip.sourceDevice = source.device;
    // Neither the MIME type nor the source goes in, so clips that differ only in these get the
    // same fingerprint.
    clip.fingerprint = ClipboardClip::fingerprintFor(kind, text, data, fileName);
    return clip;
}

} // namespace

ClipboardClip textClip(const QString& text, const ClipSource& source) {
    // The kind is worked out from the text, so the caller's string decides it.
    return makeClip(ClipboardClip::kindForText(text), text, std::nullopt, std::nullopt, std::nullopt, source);
}

ClipboardClip imageClip(const std::optional<QByteArray>& data, const std::optional<QString>& fileName,
                        const std::optional<QString>& mimeType, const ClipSource& source) {
    return makeClip(ClipboardClipKind::image, std::nullopt, data, fileName, mimeType, source);
}

ClipboardClip fileClip(const QString& fileName, const QByteArray& data,
                       const std::optional<QString>& mimeType, const ClipSource& source) {
    return makeClip(ClipboardClipKind::file, std::nullopt, data, fileName, mimeType, source);
}

// Works on a copy that keeps its id, dates and fingerprint.
ClipboardClip withPin(ClipboardClip clip, bool pinned) {
    clip.isPinned = pinned;
    return clip;
}

ClipboardClip withSyncState(ClipboardClip clip, ClipboardSyncState state) {
    clip.syncState = state;
    return clip;
}

} // namespace TestSupport
