/*
 * Turns each frame passed to accept() into one Action and joins fragments on the way. m_opcode is
 * set from the first unfinished fragment until the message ends or grows too big, and m_payload
 * holds the bytes gathered so far, so the two change together. Text, whole or joined, leaves
 * through textAction().
 */
#include "lan/WebSocketMessageAssembler.h"

#include <QStringDecoder>

WebSocketMessageAssembler::Action WebSocketMessageAssembler::textAction(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs when the result becomes a QString, so hasError() means something only after
    // this line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return {};
    return Action{Action::Kind::deliverText, std::move(text), {}};
}

WebSocketMessageAssembler::Action WebSocketMessageAssembler::accept(WebSocketFrame frame) {
    switch (frame.opcode) {
    case WebSocketFrame::continuation: {
        // A continuation of nothing is dropped whole, so its bytes can never join a later message.
        if (!m_opcode)
            return {};
        // A message of exactly the maximum still passes. After a refusal the state is empty, so
        // the remaining fragments are dropped as continuations of nothing.
        if (quint64(m_payload.size()) + quint64(frame.payload.size()) > WebSocketFrame::maximumPayload) {
            m_opcode.reset();
            m_payload.clear();
            return Action{Action::Kind::tooBig, {}, {}};
        }
        m_payload.append(frame.payload);
        if (!frame.fin)
            return {};
        const quint8 opcode = *m_opcode;
        const QByteArray bytes = std::move(m_payload);
        m_opcode.reset();
        m_payload = QByteArray();
        return opcode == WebSocketFrame::text ? textAction(bytes) : Action{};
    }
    case WebSocketFrame::text:
    case WebSocketFrame::binary:
        if (!frame.fin) {
            // A new first fragment replaces whatever was in progress.
            m_opcode = frame.opcode;
            m_payload = std::move(frame.payload);
            return {};
        }
        return frame.opcode == WebSocketFrame::text ? textAction(frame.payload) : Action{};
    case WebSocketFrame::close:
        return Action{Action::Kind::close, {}, {}};
    case WebSocketFrame::ping:
        return Action{Action::Kind::sendPong, {}, std::move(frame.payload)};
    default:
        return {};
    }
}
