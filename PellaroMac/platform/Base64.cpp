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

quint8 sextetOf(char c) {
    return sextetTable[static_cast<unsigned char>(c)];
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

QString base64Text(QByteArrayView bytes) {
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64());
}

namespace {

template <typename Character>
std::optional<QByteArray> decodeStrict(const Character* in, qsizetype length) {
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (length > 0 && in[length - 1] == '=')
        padding = (length > 1 && in[length - 2] == '=') ? 2 : 1;
    const qsizetype letters = length - padding;

    // Checked and decoded in one pass, four letters at a time, into a buffer of the final size.
    QByteArray result(letters * 3 / 4, Qt::Uninitialized);
    char* out = result.data();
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

} // namespace

std::optional<QByteArray> decodeBase64Strict(QStringView text) {
    return decodeStrict(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

std::optional<QByteArray> decodeBase64Strict(QByteArrayView text) {
    return decodeStrict(text.data(), text.size());
}

void appendBase64(QByteArray& out, QByteArrayView bytes) {
    const qsizetype start = out.size();
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* write = out.data() + start;
    const auto* read = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        const quint32 group =
            (quint32(read[index]) << 16) | (quint32(read[index + 1]) << 8) | read[index + 2];
        *write++ = alphabet[(group >> 18) & 0x3F];
        *write++ = alphabet[(group >> 12) & 0x3F];
        *write++ = alphabet[(group >> 6) & 0x3F];
        *write++ = alphabet[group & 0x3F];
    }
    const qsizetype left = bytes.size() - index;
    if (left > 0) {
        const quint32 group = (quint32(read[index]) << 16) | (left == 2 ? quint32(read[index + 1]) << 8 : 0);
        *write++ = alphabet[(group >> 18) & 0x3F];
        *write++ = alphabet[(group >> 12) & 0x3F];
        *write++ = left == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        *write++ = '=';
    }
}
