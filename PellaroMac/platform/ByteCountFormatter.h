#pragma once

#include <QLocale>
#include <QString>

// A byte count in decimal units, file style: "Zero KB", "1 byte", "999 bytes", "614 KB" (no
// decimals), "94.4 MB" (one), "1.07 GB" and larger (two), with the locale's decimal separator.
QString formatByteCount(qint64 byteCount, const QLocale& locale = QLocale());
