#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// The latest release for this platform as the release manifest describes it.
struct PellaroRelease {
    QString version;  // for display only
    qint64 build = 0; // the only field compared with our own build
    QUrl downloadURL; // must be https to be offered (the update checker's rule, not the reader's)
    std::optional<QUrl> releaseNotesURL;

    // Reads one manifest: a JSON object whose keys are the field names. Unknown keys are ignored; a
    // missing or null required key, a value of another JSON type, a build that is not an integer or a
    // URL that does not parse gives none. A missing or null releaseNotesURL reads as absent.
    static std::optional<PellaroRelease> fromJson(const QByteArray& json);

    bool operator==(const PellaroRelease&) const = default;
};
