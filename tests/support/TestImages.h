#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

namespace TestSupport {
// A small filled image encoded in the given Qt image format ("PNG", "BMP", "JPG", ...).
QByteArray encodedImage(const char* format, QSize size = QSize(4, 3), QColor color = Qt::red);
} // namespace TestSupport
