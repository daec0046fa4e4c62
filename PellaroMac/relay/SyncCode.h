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

// Why a typed code does not normalize: the first rule of normalizeSyncCode() it breaks.
struct SyncCodeProblem {
    enum class Kind {
        wrongLength,     // not 28 letters and digits ("PO1" and 25)
        wrongPrefix,     // the first three are not "PO1" (a 0 read as O)
        invalidCharacter // a body character outside the alphabet, after the look-alike rules
    };
    Kind kind = Kind::wrongLength;
    // The offending character, upper-cased, for invalidCharacter; empty otherwise.
    QString character = {};

    // The line the sync-code fields show under themselves.
    QString text() const;

    bool operator==(const SyncCodeProblem&) const = default;
};

// None exactly when normalizeSyncCode() gives a code; it walks the same steps.
std::optional<SyncCodeProblem> syncCodeProblem(const QString& typed);
