#pragma once

#include <QString>

// Internal notifications declared by the shell; posted and observed on
// NotificationCenter::defaultCenter().
namespace NotificationName {
inline const QString showHistory = QStringLiteral("com.brisden.pellaro.show-history");
inline const QString hideHistory = QStringLiteral("com.brisden.pellaro.hide-history");
// Object: the card index, 0 to 8 (int).
inline const QString pasteIndex = QStringLiteral("com.brisden.pellaro.paste-index");
// Object: the filter index, 0 to 5 (int).
inline const QString selectFilterIndex = QStringLiteral("com.brisden.pellaro.select-filter-index");
} // namespace NotificationName
