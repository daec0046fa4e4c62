#include "platform/Base64.h"

#include <array>

namespace {

constexpr quint8 notInAlphabet = 0xFF;

// The sextet of each Latin-1 character, or notInAlphabet; '=' is not in the alphabet here.
constexpr std::array<quint8, 256> sextetTable = [] {
    std::array<quint8, 256> table{};
    table.fill(notInAlphabet);
    for (int index = 0; index < 26; ++index) {
        table[size_t('A' + index)] = quint8(index);
        table[size_t('a' + index)] = quint8(26 + index);
    }
    for (int index = 0; index < 10; ++index)
        table[size_t('0' + index)] = quint8(52 + index);
    table[size_t('+')] = 62;
    table[size_t('/')] = 63;
    return table;
}();

quint8 sextetOf(char16_t c) {
    return c < 256 ? sextetTable[c] : notInAlphabet;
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
    const qsizetype letters = length - padding;

    // Checked and decoded in one pass, four letters at a time, into a buffer of the final size.
    QByteArray result(letters * 3 / 4, Qt::Uninitialized);
    char* out = result.data();
    const char16_t* in = text.utf16();
    qsizetype index = 0;
    for (; index + 4 <= letters; index += 4) {
        const quint8 a = sextetOf(in[index]);
        const quint8 b = sextetOf(in[index + 1]);
        const quint8 c = sextetOf(in[index + 2]);
        const quint8 d = sextetOf(in[index + 3]);
        // A letter outside the alphabet reads as 0xFF, which no sextet reaches.
        if ((a | b | c | d) > 63)
            return std::nullopt;
        const quint32 group = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | d;
        *out++ = char(group >> 16);
        *out++ = char((group >> 8) & 0xFF);
        *out++ = char(group & 0xFF);
    }
    if (padding > 0) {
        // Two or three letters before the padding. Only the canonical encoding is accepted: the bits
        // below the last full byte must be zero, so each byte string has exactly one text.
        const quint8 a = sextetOf(in[index]);
        const quint8 b = sextetOf(in[index + 1]);
        const quint8 c = padding == 1 ? sextetOf(in[index + 2]) : quint8(0);
        if ((a | b | c) > 63)
            return std::nullopt;
        if ((padding == 2 ? (b & 0x0F) : (c & 0x03)) != 0)
            return std::nullopt;
        *out++ = char((a << 2) | (b >> 4));
        if (padding == 1)
            *out++ = char(((b & 0x0F) << 4) | (c >> 2));
    }
    return result;
}
