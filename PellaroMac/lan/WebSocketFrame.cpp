/*
 * Converts between raw bytes and single WebSocket frames. Parsing works out the header size and
 * payload length first, and copies and unmasks the payload only once the whole frame is there;
 * both encoders build on one header writer. Parsing starts at the front of the bytes, so a caller
 * must drop `consumed` bytes before reading the next frame.
 */
#include "lan/WebSocketFrame.h"

namespace {

// The quint8 cast matters where char is signed: a byte of 0x80 or above would otherwise set all
// the higher bits. The caller must have checked that offset + count bytes exist.
quint64 readBigEndian(QByteArrayView bytes, qsizetype offset, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[offset + i]);
    return value;
}

void appendBigEndian(QByteArray& bytes, quint64 value, int count) {
    for (int i = count - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

QByteArray header(quint8 firstByte, bool masked, qsizetype length) {
    QByteArray bytes;
    // The largest header is 14 bytes: 2, then 8 of extended length and 4 of mask key. Appending
    // the key and payload therefore needs no second allocation.
    bytes.reserve(14 + length);
    bytes.append(char(firstByte));
    const quint8 maskBit = masked ? 0x80 : 0x00;
    if (length < 126) {
        bytes.append(char(maskBit | quint8(length)));
    } else if (length <= 0xFFFF) {
        // A length of 300 is written as 126, then 0x01 0x2C.
        bytes.append(char(maskBit | 126));
        appendBigEndian(bytes, quint64(length), 2);
    } else {
        bytes.append(char(maskBit | 127));
        appendBigEndian(bytes, quint64(length), 8);
    }
    return bytes;
}

} // namespace

WebSocketFrameParse WebSocketFrame::parse(QByteArrayView bytes) {
    WebSocketFrameParse result;
    const qsizetype count = bytes.size();
    if (count < 2)
        return result;
    const quint8 first = quint8(bytes[0]);
    const quint8 second = quint8(bytes[1]);
    const quint8 lengthCode = second & 0x7F;
    const bool masked = (second & 0x80) != 0;

    quint64 length = lengthCode;
    qsizetype headerSize = 2;
    if (lengthCode == 127) {
        if (count < 10)
            return result;
        length = readBigEndian(bytes, 2, 8);
        // Compared before any arithmetic, so a length near 2^64 cannot wrap the sums below.
        if (length > maximumPayload) {
            result.status = WebSocketFrameParse::Status::tooBig;
            return result;
        }
        headerSize = 10;
    } else if (lengthCode == 126) {
        if (count < 4)
            return result;
        // Two bytes reach 65535 at most, below maximumPayload, so this form needs no size check.
        length = readBigEndian(bytes, 2, 2);
        headerSize = 4;
    }

    const qsizetype maskSize = masked ? 4 : 0;
    // A masked 5-byte payload gives 2 + 4 + 5 = 11.
    const qsizetype total = headerSize + maskSize + qsizetype(length);
    if (count < total)
        return result;

    // A copy, so unmasking leaves the caller's bytes as they were.
    QByteArray payload = bytes.sliced(headerSize + maskSize, qsizetype(length)).toByteArray();
    if (masked) {
        const char* key = bytes.data() + headerSize;
        char* data = payload.data();
        for (qsizetype i = 0; i < payload.size(); ++i)
            data[i] = char(data[i] ^ key[i % 4]);
    }
    result.status = WebSocketFrameParse::Status::frame;
    result.consumed = total;
    result.frame = WebSocketFrame{(first & 0x80) != 0, quint8(first & 0x0F), std::move(payload)};
    return result;
}

QByteArray WebSocketFrame::encode(quint8 opcode, QByteArrayView payload) {
    QByteArray bytes = header(quint8(0x80 | (opcode & 0x0F)), false, payload.size());
    bytes.append(payload);
    return bytes;
}

QByteArray WebSocketFrame::encodeMasked(quint8 opcode, bool fin, QByteArrayView payload, quint32 maskKey) {
    QByteArray bytes = header(quint8((fin ? 0x80 : 0x00) | (opcode & 0x0F)), true, payload.size());
    char key[4];
    // Most significant byte first: 0x01020304 gives 1, 2, 3, 4, the order in which parse applies
    // the key.
    for (int i = 0; i < 4; ++i)
        key[i] = char((maskKey >> (8 * (3 - i))) & 0xFF);
    bytes.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes.append(char(payload[i] ^ key[i % 4]));
    return bytes;
}
