#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QWidget;

// The symbol images our views name (for example "magnifyingglass" or "pin.fill"), drawn from the
// desktop's icon theme where it has a monochrome icon of that role, else from small pictures of our
// own. Symbols are one-colour templates: they take the colour of the text they stand beside.
namespace SymbolIcon {

// The dynamic property a widget showing a symbol carries: the symbol's name.
inline constexpr const char* symbolNameProperty = "symbolName";

// The freedesktop icon names tried, in order, for a symbol; empty for a name we do not know.
QStringList themeNames(const QString& symbolName);
// The resource path of our own picture of the symbol; empty for a name we do not know.
QString fallbackPath(const QString& symbolName);
// The theme icon, else our own picture; a null icon for a name we do not know.
QIcon icon(const QString& symbolName);
// The symbol in one colour, fitted into a square of side × side device-independent pixels at the
// given device pixel ratio. Rendered once per name, size, colour and ratio, then kept.
QPixmap pixmap(const QString& symbolName, int side, const QColor& color, qreal devicePixelRatio);

// Records the symbol a widget shows in its symbolName property.
void setSymbolName(QWidget* widget, const QString& symbolName);
QString symbolName(const QWidget* widget);

} // namespace SymbolIcon
