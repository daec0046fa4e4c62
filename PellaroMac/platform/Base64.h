#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// Standard base64 with padding.
QString base64Text(QByteArrayView bytes);
// Strict decoding: only the standard alphabet, a length that is a multiple of four and correct
// padding; anything else (missing padding, white space, URL-safe letters) gives none.
std::optional<QByteArray> decodeBase64Strict(QStringView text);
