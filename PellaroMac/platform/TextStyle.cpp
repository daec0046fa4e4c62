#include "platform/TextStyle.h"

#include <QGuiApplication>

QFont TextStyle::font() const {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}
