#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// RFC 6455 base framing as the LAN server reads and writes it: bytes in, results out, no state, so
// it can be fuzzed on its own. Reassembly of fragmented messages is WebSocketMessageAssembler's.
struct WebSocketFrameParse;

struct WebSocketFrame {
    enum Opcode : quint8 {
        continuation = 0,
        text = 1,
        binary = 2,
        close = 8,
        ping = 9,
        pong = 10,
    };

    // The largest payload accepted in one frame, and of one reassembled message.
    static constexpr quint64 maximumPayload = 4'194'304;

    bool fin = true;
    quint8 opcode = text;
    // Unmasked.
    QByteArray payload;

    bool operator==(const WebSocketFrame&) const = default;

    // Reads at most one frame from the front of the bytes, masked or not. RSV bits are ignored.
    static WebSocketFrameParse parse(QByteArrayView bytes);

    // A server frame: FIN set, never masked, the shortest length form.
    static QByteArray encode(quint8 opcode, QByteArrayView payload);
    // A client frame, masked with the given key: what phones send.
    static QByteArray encodeMasked(quint8 opcode, bool fin, QByteArrayView payload, quint32 maskKey);
};

// What WebSocketFrame::parse found at the front of the bytes.
struct WebSocketFrameParse {
    enum class Status {
        // The bytes do not hold a whole frame yet; nothing is consumed.
        incomplete,
        // One frame was read; `consumed` bytes belong to it.
        frame,
        // The frame announces more than maximumPayload bytes: close with 1009. Decided from its
        // header alone, before any payload arrives.
        tooBig,
    };

    Status status = Status::incomplete;
    qsizetype consumed = 0;
    WebSocketFrame frame;
};
