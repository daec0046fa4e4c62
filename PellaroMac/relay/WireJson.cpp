/*
 * Parses and writes JSON text and applies the stricter rules for URLs and ports on top of a
 * JsonReader. The reader-based helpers return an empty or zero value on failure and mark the
 * reader failed, so callers must check ok() before using the result.
 */
#include "relay/WireJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace WireJson {

std::optional<QJsonObject> parseObject(QByteArrayView json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QUrl> parseWebURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        return std::nullopt;
    return url;
}

QUrl webURL(JsonReader& reader, const QString& key) {
    const QString text = reader.string(key);
    if (!reader.ok())
        return {};
    std::optional<QUrl> url = parseWebURL(text);
    if (!url) {
        reader.fail();
        return {};
    }
    return *url;
}

QString urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

quint16 port(JsonReader& reader, const QString& key) {
    const qint64 value = reader.integer(key);
    if (!reader.ok())
        return 0;
    // The range is checked before narrowing: 65536 would otherwise wrap to 0, which is itself an
    // accepted value.
    if (value < 0 || value > 65535) {
        reader.fail();
        return 0;
    }
    return static_cast<quint16>(value);
}

} // namespace WireJson
