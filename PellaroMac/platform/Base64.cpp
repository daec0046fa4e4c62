#include "platform/Base64.h"

namespace {

bool isAlphabetLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

int sextetOf(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    return c == u'+' ? 62 : 63;
}

} // namespace

QString base64Text(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64());
}

std::optional<QByteArray> decodeBase64Strict(QStringView text) {
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == u'=')
        padding = (length > 1 && text[length - 2] == u'=') ? 2 : 1;
    for (qsizetype index = 0; index < length - padding; ++index) {
        if (!isAlphabetLetter(text[index].unicode()))
            return std::nullopt;
    }
    // Only the canonical encoding is accepted: the bits below the last full byte must be zero, so each
    // byte string has exactly one text.
    if (padding > 0) {
        const int last = sextetOf(text[length - padding - 1].unicode());
        const int unusedBits = padding == 2 ? 0x0F : 0x03;
        if ((last & unusedBits) != 0)
            return std::nullopt;
    }

    QByteArray result;
    result.reserve(length / 4 * 3);
    quint32 accumulator = 0;
    int bits = 0;
    for (qsizetype index = 0; index < length - padding; ++index) {
        accumulator = (accumulator << 6) | quint32(sextetOf(text[index].unicode()));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result.append(char((accumulator >> bits) & 0xFF));
        }
    }
    return result;
}
