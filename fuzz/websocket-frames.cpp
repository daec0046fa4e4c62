// Feeds arbitrary bytes to the frame codec as one connection's stream, in two reads split at a
// point the first byte chooses, consuming frames with an offset the way connections do.
//
// Invariants: the split changes nothing (same frames, same actions as one read); every frame
// consumes bytes it was given and no more; a frame the server's writer makes reads back to itself
// in exactly its own length.
#include "lan/WebSocketFrame.h"
#include "lan/WebSocketMessageAssembler.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome {
    QList<WebSocketFrame> frames;
    QList<int> actions;
    // A close, or a frame or message past the limit: the connection would end here.
    bool ended = false;

    bool operator==(const Outcome&) const = default;
};

void consume(QByteArray& buffer, qsizetype& offset, WebSocketMessageAssembler& assembler, Outcome& outcome) {
    while (!outcome.ended) {
        const QByteArrayView rest = QByteArrayView(buffer).sliced(offset);
        WebSocketFrameParse parse = WebSocketFrame::parse(rest);
        if (parse.status == WebSocketFrameParse::Status::incomplete)
            return;
        if (parse.status == WebSocketFrameParse::Status::tooBig) {
            outcome.ended = true;
            return;
        }
        if (parse.consumed < 2 || parse.consumed > rest.size())
            std::abort();
        offset += parse.consumed;

        const QByteArray written = WebSocketFrame::encode(parse.frame.opcode, parse.frame.payload);
        const WebSocketFrameParse back = WebSocketFrame::parse(written);
        if (back.status != WebSocketFrameParse::Status::frame || back.consumed != written.size() ||
            back.frame != WebSocketFrame{true, quint8(parse.frame.opcode & 0x0F), parse.frame.payload})
            std::abort();

        outcome.frames.append(parse.frame);
        const WebSocketMessageAssembler::Action action = assembler.accept(std::move(parse.frame));
        outcome.actions.append(int(action.kind));
        outcome.ended = action.kind == WebSocketMessageAssembler::Action::Kind::close ||
                        action.kind == WebSocketMessageAssembler::Action::Kind::tooBig;
    }
}

Outcome run(QByteArrayView input, qsizetype split) {
    Outcome outcome;
    WebSocketMessageAssembler assembler;
    QByteArray buffer;
    qsizetype offset = 0;
    for (const QByteArrayView read : {input.first(split), input.sliced(split)}) {
        buffer.append(read);
        consume(buffer, offset, assembler, outcome);
        buffer.remove(0, offset);
        offset = 0;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype split = qsizetype(data[0]) * qsizetype(size - 1) / 255;
    const QByteArrayView input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (run(input, split) != run(input, input.size()))
        std::abort();
    return 0;
}
