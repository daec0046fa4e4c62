#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

// UUIDs as text the way every device writes them: 36 characters, upper case, no braces.
QString uuidText(const QUuid& uuid);
// Accepts exactly 8-4-4-4-12 hexadecimal digits of either case; no braces, no spaces.
std::optional<QUuid> parseUuidText(QStringView text);
