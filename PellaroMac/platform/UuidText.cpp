/*
 * Writes UUIDs as upper-case text without braces and reads such text back, checking its whole
 * shape before Qt parses it.
 */
#include "platform/UuidText.h"

namespace {

constexpr qsizetype uuidTextLength = 36;

bool isHyphenPosition(qsizetype index) {
    return index == 8 || index == 13 || index == 18 || index == 23;
}

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QString uuidText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuidText(QStringView text) {
    // Qt's own parser also takes braces, so length and each position are checked first: index 8
    // must be '-', index 9 a digit.
    if (text.size() != uuidTextLength)
        return std::nullopt;
    for (qsizetype index = 0; index < uuidTextLength; ++index) {
        const char16_t c = text[index].unicode();
        if (isHyphenPosition(index) ? c != u'-' : !isHexDigit(c))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}
