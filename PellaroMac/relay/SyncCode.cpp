/*
 * Generates sync codes and checks typed ones. Typed text is reduced to upper-case letters and
 * digits, checked for length, prefix and alphabet in that order, and rebuilt by formatSyncCode,
 * which also shapes generated codes, so both end in the same canonical form. normalizeSyncCode and
 * syncCodeProblem each return one side of the same result: for a given input exactly one of them
 * has a value.
 */
#include "relay/SyncCode.h"

#include "platform/Crypto.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <variant>

namespace {

constexpr qsizetype prefixLength = 3;

// A character counts as a letter or digit only when every code point in it is one: a base letter
// with a combining mark is neither, and is dropped like punctuation.
bool isLetterOrNumber(QStringView character) {
    // Works on code points because a letter beyond the 16-bit range is stored as two surrogates,
    // neither of which is a letter by itself. The empty case needs its own answer, as the loop
    // would accept it.
    const QList<uint> codePoints = character.toUcs4();
    if (codePoints.isEmpty())
        return false;
    for (const uint codePoint : codePoints) {
        if (!QChar::isLetterOrNumber(char32_t(codePoint)))
            return false;
    }
    return true;
}

// The user-perceived characters of a text that are letters or digits, in order.
QStringList lettersAndDigits(const QString& text) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at 0, so the first call gives the end of the first character. For "e", a
    // combining acute and "1" the boundaries are 2 and 3: the accented pair is dropped and "1" is
    // kept.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QStringView character = QStringView(text).sliced(start, end - start);
        if (isLetterOrNumber(character))
            characters.append(character.toString());
        start = end;
    }
    return characters;
}

} // namespace

QString generateSyncCode() {
    const QByteArray random = Crypto::randomBytes(syncCodeBodyLength);
    QString body;
    body.reserve(syncCodeBodyLength);
    // The cast matters where char is signed: byte 0xFF would be -1, and its remainder a negative
    // index.
    for (const char byte : random)
        body.append(syncCodeAlphabet.at(static_cast<unsigned char>(byte) % syncCodeAlphabet.size()));
    return formatSyncCode(body);
}

// A last group may be shorter than the others, and an empty body gives the prefix alone, without a
// hyphen.
QString formatSyncCode(const QString& body) {
    QStringList parts{syncCodePrefix};
    for (qsizetype start = 0; start < body.size(); start += syncCodeGroupLength)
        parts.append(body.mid(start, syncCodeGroupLength));
    return parts.join(QLatin1Char('-'));
}

namespace {

// The normalizer's steps, ending in the canonical code or in the first rule the input breaks.
std::variant<QString, SyncCodeProblem> normalizeOrExplain(const QString& typed) {
    const QStringList characters = lettersAndDigits(typed.toUpper());
    if (characters.size() != prefixLength + syncCodeBodyLength)
        return SyncCodeProblem{SyncCodeProblem::Kind::wrongLength};

    QString prefix;
    // The prefix reads a zero as the letter O, the reverse of the body's rule below, so "P01" is
    // accepted as "PO1".
    for (const QString& character : characters.first(prefixLength))
        prefix += character == QLatin1StringView("0") ? QStringLiteral("O") : character;
    if (prefix != syncCodePrefix)
        return SyncCodeProblem{SyncCodeProblem::Kind::wrongPrefix};

    QString body;
    body.reserve(syncCodeBodyLength);
    // Look-alikes are mapped to digits before the alphabet check, so "OIL" in the body becomes
    // "011".
    for (const QString& character : characters.sliced(prefixLength)) {
        QString mapped = character;
        if (character == QLatin1StringView("I") || character == QLatin1StringView("L"))
            mapped = QStringLiteral("1");
        else if (character == QLatin1StringView("O"))
            mapped = QStringLiteral("0");
        // The size is tested first, since a character of several UTF-16 units cannot be judged by
        // its first one. The problem names the character before mapping, though already
        // upper-cased.
        if (mapped.size() != 1 || !syncCodeAlphabet.contains(mapped.at(0)))
            return SyncCodeProblem{SyncCodeProblem::Kind::invalidCharacter, character};
        body += mapped;
    }
    return formatSyncCode(body);
}

} // namespace

std::optional<QString> normalizeSyncCode(const QString& typed) {
    auto result = normalizeOrExplain(typed);
    if (QString* code = std::get_if<QString>(&result))
        return std::move(*code);
    return std::nullopt;
}

std::optional<SyncCodeProblem> syncCodeProblem(const QString& typed) {
    auto result = normalizeOrExplain(typed);
    if (SyncCodeProblem* problem = std::get_if<SyncCodeProblem>(&result))
        return std::move(*problem);
    return std::nullopt;
}

QString SyncCodeProblem::text() const {
    constexpr char context[] = "SyncCode";
    switch (kind) {
    case Kind::wrongLength:
        return QCoreApplication::translate(context,
                                           "A sync code has 28 letters and digits: PO1 and 25 more.");
    case Kind::wrongPrefix:
        return QCoreApplication::translate(context, "A sync code starts with PO1.");
    case Kind::invalidCharacter:
        return QCoreApplication::translate(context, "Sync codes never contain “%1”.").arg(character);
    }
    return {};
}
