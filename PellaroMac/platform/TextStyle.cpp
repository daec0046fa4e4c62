/*
 * Turns a text style into a QFont and a colour role's recorded name into its QColor.
 */
#include "platform/TextStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>

QFont TextStyle::font() const {
    // The base font supplies the family; its own size and weight are overwritten below.
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

namespace TextColors {

QColor named(const QString& role) {
    // Matching is case-sensitive, so "Accent" ends up as primary.
    if (role == QLatin1StringView("secondary"))
        return secondary;
    if (role == QLatin1StringView("tertiary"))
        return tertiary;
    if (role == QLatin1StringView("accent"))
        return accent;
    if (role == QLatin1StringView("green"))
        return green;
    if (role == QLatin1StringView("blue"))
        return blue;
    if (role == QLatin1StringView("orange"))
        return orange;
    return primary;
}

} // namespace TextColors
