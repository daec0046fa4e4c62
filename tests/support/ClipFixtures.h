#pragma once

#include "history/ClipboardClip.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace TestSupport {

// Clips as capture or sync would make them, with a fresh id, a fingerprint of their content, "now"
// as both dates, and the application and device given.
struct ClipSource {
    std::optional<QString> bundleID;
    std::optional<QString> appName = QStringLiteral("Editor");
    QString device = QStringLiteral("Test Machine");
};

ClipboardClip textClip(const QString& text, const ClipSource& source = {});
ClipboardClip imageClip(const std::optional<QByteArray>& data, const std::optional<QString>& fileName = {},
                        const std::optional<QString>& mimeType = {}, const ClipSource& source = {});
ClipboardClip fileClip(const QString& fileName, const QByteArray& data,
                       const std::optional<QString>& mimeType, const ClipSource& source = {});
ClipboardClip withPin(ClipboardClip clip, bool pinned = true);
ClipboardClip withSyncState(ClipboardClip clip, ClipboardSyncState state);

} // namespace TestSupport
