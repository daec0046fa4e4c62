#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Decides whether a pasteboard change may be captured: never from an excluded application, never
// content marked transient, concealed or auto-generated.
struct ClipboardCapturePolicy {
    QSet<QString> excludedBundleIDs;

    // The three marker types of the published pasteboard convention.
    static const QStringList& markerTypes();
    // Password managers whose copies are always excluded; the owner adds them to excludedBundleIDs.
    // Besides their identifiers elsewhere, the identifiers the same applications have on Linux.
    static const QSet<QString>& passwordManagerBundleIDs();

    bool shouldCapture(const QStringList& types, const std::optional<QString>& sourceBundleID) const;

    bool operator==(const ClipboardCapturePolicy&) const = default;
};
