/*
 * Checks WebSocket framing at two levels. The first tests encode payloads or build headers by
 * hand, pass the bytes to WebSocketFrame::parse, and compare status, consumed count and frame. The
 * later ones skip the bytes and feed ready-made frames through runSteps into one
 * WebSocketMessageAssembler, whose state carries over from step to step, so the order of a list
 * matters. Both levels share a limit of 4,194,304 payload bytes.
 */
#include "lan/WebSocketFrame.h"
#include "lan/MacLocalServer.h"
#include "lan/WebSocketMessageAssembler.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

using Kind = WebSocketMessageAssembler::Action::Kind;

// No byte of the key is zero, so masking changes every payload byte and a parse that forgot to
// unmask could not pass the payload comparison.
constexpr quint32 maskKey = 0x37FA213D;

// Builds only the ten header bytes: final binary frame, mask bit with length code 127, then the
// length with its highest byte first. For 4,194,305 the last eight bytes are 00 00 00 00 00 40 00
// 01. No masking key or payload follows.
QByteArray eightByteLengthHeader(quint64 length) {
    QByteArray bytes;
    bytes.append(char(0x82));
    bytes.append(char(0x80 | 127));
    for (int i = 7; i >= 0; --i)
        bytes.append(char((length >> (8 * i)) & 0xFF));
    return bytes;
}

TEST(WebSocketFrameTest, TheAcceptValueIsTheOneOfTheRfcSample) {
    EXPECT_EQ(MacLocalServer::webSocketAccept(QStringLiteral("dGhlIHNhbXBsZSBub25jZQ==")),
              QStringLiteral("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
}

TEST(WebSocketFrameTest, WritesTheShortestLengthFormAndReadsItBack) {
    struct Case {
        qsizetype length;
        quint8 lengthCode;
        qsizetype headerSize;
    };
    // The lengths sit on both sides of each switch: 125 still fits the second byte, 126 to 65,535
    // take two extra bytes, and 65,536 upwards take eight, which gives headers of 2, 4 and 10
    // bytes.
    const QList<Case> cases = {
        {0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65'535, 126, 4}, {65'536, 127, 10}, {4'194'304, 127, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray payload(c.length, 'p');
        const QByteArray frame = WebSocketFrame::encode(WebSocketFrame::text, payload);
        // 0x81 is the final-fragment bit 0x80 together with the text opcode 1.
        EXPECT_EQ(quint8(frame[0]), 0x81);
        EXPECT_EQ(quint8(frame[1]), c.lengthCode);
        EXPECT_EQ(frame.size(), c.headerSize + c.length);

        const WebSocketFrameParse parse = WebSocketFrame::parse(frame);
        ASSERT_EQ(parse.status, WebSocketFrameParse::Status::frame);
        EXPECT_EQ(parse.consumed, frame.size());
        EXPECT_EQ(parse.frame, (WebSocketFrame{true, WebSocketFrame::text, payload}));
    }
}

TEST(WebSocketFrameTest, ReadsMaskedAndUnmaskedFramesAlikeAndWaitsForEveryByte) {
    const QByteArray payload("{\"type\":\"ping\"}");
    const QByteArray masked = WebSocketFrame::encodeMasked(WebSocketFrame::text, true, payload, maskKey);
    const QByteArray unmasked = WebSocketFrame::encode(WebSocketFrame::text, payload);
    for (const QByteArray& frame : {masked, unmasked}) {
        // Tries every proper prefix, the empty one included. Nothing may be consumed until the
        // frame is whole, so a caller can keep its buffer and parse again when more bytes arrive.
        for (qsizetype cut = 0; cut < frame.size(); ++cut) {
            const WebSocketFrameParse parse = WebSocketFrame::parse(QByteArrayView(frame).first(cut));
            EXPECT_EQ(parse.status, WebSocketFrameParse::Status::incomplete) << cut;
            EXPECT_EQ(parse.consumed, 0);
        }
        // Bytes of a following frame must stay out of both the payload and the consumed count.
        const WebSocketFrameParse parse = WebSocketFrame::parse(frame + QByteArray("next"));
        ASSERT_EQ(parse.status, WebSocketFrameParse::Status::frame);
        EXPECT_EQ(parse.consumed, frame.size());
        EXPECT_EQ(parse.frame.payload, payload);
    }

    // RSV bits are never examined.
    QByteArray reserved = masked;
    reserved[0] = char(quint8(reserved[0]) | 0x70);
    EXPECT_EQ(WebSocketFrame::parse(reserved).frame, (WebSocketFrame{true, WebSocketFrame::text, payload}));
}

TEST(WebSocketFrameTest, RefusesAnOversizedFrameFromItsHeaderAlone) {
    struct Case {
        quint64 length;
        WebSocketFrameParse::Status status;
    };
    // The first length is the largest one allowed, so the parser goes on waiting for the rest. The
    // two huge values have the top bit set and would turn negative in a signed 64-bit length,
    // slipping under a plain upper limit.
    const QList<Case> cases = {
        {4'194'304, WebSocketFrameParse::Status::incomplete},
        {4'194'305, WebSocketFrameParse::Status::tooBig},
        {0xFFFF'FFFF'FFFF'FFFFull, WebSocketFrameParse::Status::tooBig},
        {0x8000'0000'0000'0000ull, WebSocketFrameParse::Status::tooBig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray header = eightByteLengthHeader(c.length);
        // With one length byte still to come the size is unknown, so even the oversized cases must
        // wait here.
        EXPECT_EQ(WebSocketFrame::parse(header.left(9)).status, WebSocketFrameParse::Status::incomplete);
        EXPECT_EQ(WebSocketFrame::parse(header).status, c.status);
    }
}

struct Step {
    quint8 opcode;
    bool fin;
    QByteArray payload;
    Kind expected;
    QString text = {};
};

// Uses one assembler for the whole list, so a step's result depends on the steps before it. The
// expectations do not stop the run, and the trace gives the index of the step that failed.
void runSteps(const QList<Step>& steps) {
    WebSocketMessageAssembler assembler;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        const WebSocketMessageAssembler::Action action =
            assembler.accept(WebSocketFrame{step.fin, step.opcode, step.payload});
        EXPECT_EQ(action.kind, step.expected);
        if (step.expected == Kind::deliverText) {
            EXPECT_EQ(action.text, step.text);
        }
        if (step.expected == Kind::sendPong) {
            EXPECT_EQ(action.payload, step.payload);
        }
    }
}

TEST(WebSocketFrameTest, ReassemblesTextAroundControlFrames) {
    SCOPED_TRACE("three fragments with a ping before the last");
    runSteps({
        {WebSocketFrame::text, false, "{\"type\":", Kind::none},
        {WebSocketFrame::continuation, false, "\"pi", Kind::none},
        {WebSocketFrame::ping, true, "hb", Kind::sendPong},
        {WebSocketFrame::continuation, true, "ng\"}", Kind::deliverText,
         QStringLiteral("{\"type\":\"ping\"}")},
    });
}

TEST(WebSocketFrameTest, DropsWhatIsNotAWholeTextMessage) {
    SCOPED_TRACE("a continuation of nothing never joins a later message");
    runSteps({
        {WebSocketFrame::continuation, false, "stray", Kind::none},
        {WebSocketFrame::continuation, true, "stray", Kind::none},
        {WebSocketFrame::text, true, "whole", Kind::deliverText, QStringLiteral("whole")},
    });
    SCOPED_TRACE("a new first fragment discards the one in progress");
    runSteps({
        {WebSocketFrame::text, false, "first", Kind::none},
        {WebSocketFrame::text, false, "second", Kind::none},
        {WebSocketFrame::continuation, true, "+end", Kind::deliverText, QStringLiteral("second+end")},
    });
    SCOPED_TRACE("binary messages, pongs, reserved opcodes and bad UTF-8");
    // A lone C3 is half a character and is dropped as a whole message, yet as a first fragment it
    // must be kept: joined with A9 it is valid, so the check belongs to the joined text.
    runSteps({
        {WebSocketFrame::binary, true, "bin", Kind::none},
        {WebSocketFrame::binary, false, "bin", Kind::none},
        {WebSocketFrame::continuation, true, "ary", Kind::none},
        {WebSocketFrame::pong, true, "", Kind::none},
        {3, true, "reserved", Kind::none},
        {11, true, "reserved", Kind::none},
        {WebSocketFrame::text, true, "\xc3", Kind::none},
        {WebSocketFrame::text, false, "\xc3", Kind::none},
        {WebSocketFrame::continuation, true, "\xa9", Kind::deliverText, QStringLiteral("\u00e9")},
        {WebSocketFrame::close, true, "\x03\xe9", Kind::close},
    });
}

TEST(WebSocketFrameTest, CapsAReassembledMessageLikeOneFrame) {
    // One byte below the limit: adding "b" reaches exactly 4,194,304 and is delivered, while "b"
    // and then "c" make 4,194,305 and end in tooBig.
    const QByteArray almost(4'194'303, 'a');
    runSteps({
        {WebSocketFrame::text, false, almost, Kind::none},
        {WebSocketFrame::continuation, true, "b", Kind::deliverText, QString::fromLatin1(almost + "b")},
        {WebSocketFrame::text, false, almost, Kind::none},
        {WebSocketFrame::continuation, false, "b", Kind::none},
        {WebSocketFrame::continuation, true, "c", Kind::tooBig},
        // The oversized message is gone; the next one starts clean.
        {WebSocketFrame::text, true, "fresh", Kind::deliverText, QStringLiteral("fresh")},
    });
}

} // namespace
