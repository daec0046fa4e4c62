/*
 * Filters the text one UTF-16 unit at a time; each removed character is a single unit, so
 * surrogate pairs pass through whole and the order is kept.
 */
#include "platform/DisplayText.h"

namespace DisplayText {

QString withoutBidiControls(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        const bool isControl = unit == 0x061C || unit == 0x200E || unit == 0x200F ||
                               (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
        if (!isControl)
            result.append(character);
    }
    return result;
}

} // namespace DisplayText
