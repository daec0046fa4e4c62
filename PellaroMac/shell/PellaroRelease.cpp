/*
 * Turns a release manifest into a PellaroRelease, all or nothing. The fields are read first and
 * JsonReader is asked once whether they were good; only then are the URLs parsed.
 */
#include "shell/PellaroRelease.h"

#include "platform/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const QString versionKey = QStringLiteral("version");
const QString buildKey = QStringLiteral("build");
const QString downloadURLKey = QStringLiteral("downloadURL");
const QString releaseNotesURLKey = QStringLiteral("releaseNotesURL");

// StrictMode refuses malformed text that Qt's default tolerant mode would repair, such as a URL
// with a space in it. The scheme is not looked at here.
std::optional<QUrl> parseURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<PellaroRelease> PellaroRelease::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    JsonReader reader(document.object());
    PellaroRelease release;
    release.version = reader.string(versionKey);
    release.build = reader.integer(buildKey);
    const QString download = reader.string(downloadURLKey);
    const std::optional<QString> notes = reader.optionalString(releaseNotesURLKey);
    if (!reader.ok())
        return std::nullopt;
    const auto downloadURL = parseURL(download);
    if (!downloadURL)
        return std::nullopt;
    release.downloadURL = *downloadURL;
    // Absent notes are fine and leave the field empty, but notes that are present and do not parse
    // reject the whole manifest.
    if (notes) {
        release.releaseNotesURL = parseURL(*notes);
        if (!release.releaseNotesURL)
            return std::nullopt;
    }
    return release;
}
