#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// A strict RFC 3986 URI-reference. Only the RFC's unreserved and reserved characters and
// well-formed percent escapes are accepted; Qt's tolerant URL parser is not this check.
struct UriReference {
    std::optional<QString> scheme;    // as written (not lower-cased)
    std::optional<QString> authority; // after "//", when present
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;

    static std::optional<UriReference> parse(QStringView text);
};
