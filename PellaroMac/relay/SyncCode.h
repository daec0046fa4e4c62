#pragma once

#include <QLatin1StringView>
#include <QString>
#include <optional>

// The sync code, the one secret a user carries between devices: "PO1-XXXXX-XXXXX-XXXXX-XXXXX-XXXXX"
// with every X a symbol of Crockford's base-32 alphabet. It carries no checksum.

inline constexpr QLatin1StringView syncCodeAlphabet("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
inline constexpr QLatin1StringView syncCodePrefix("PO1");
inline constexpr qsizetype syncCodeBodyLength = 25;
inline constexpr qsizetype syncCodeGroupLength = 5;

// A new canonical code from 25 secure random bytes.
QString generateSyncCode();

// The prefix followed by the body's groups of five characters (the last one shorter when the body
// is not a multiple of five), joined by "-".
QString formatSyncCode(const QString& body);

// The canonical form of what a user typed, or none when it is not a valid code. Works on whole
// characters, so an accented or astral letter counts as one character and makes the code invalid
// instead of being dropped.
std::optional<QString> normalizeSyncCode(const QString& typed);
