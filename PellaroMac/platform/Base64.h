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
// The same rules over Latin-1 text, such as base64 read straight out of UTF-8 JSON.
std::optional<QByteArray> decodeBase64Strict(QByteArrayView text);
// Appends the standard base64 of the bytes, with padding, in one pass into `out`.
void appendBase64(QByteArray& out, QByteArrayView bytes);
