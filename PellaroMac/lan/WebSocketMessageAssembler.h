#pragma once

#include "lan/WebSocketFrame.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Turns the frames of one client into actions: complete text messages (fragments joined, UTF-8
// checked), pongs for pings, and closes. Binary messages, pongs and reserved opcodes are dropped.
// Control frames are handled the moment they arrive and leave a fragmented message in progress
// untouched. Pure: frames in, actions out.
class WebSocketMessageAssembler final {
public:
    struct Action {
        enum class Kind {
            none,
            // `text` is one complete message.
            deliverText,
            // Answer with a pong carrying `payload`.
            sendPong,
            // The client closed: answer with 1000 and close.
            close,
            // The message grew past WebSocketFrame::maximumPayload: close with 1009.
            tooBig,
        };
        Kind kind = Kind::none;
        QString text;
        QByteArray payload;
    };

    Action accept(WebSocketFrame frame);

    bool hasMessageInProgress() const { return m_opcode.has_value(); }

private:
    static Action textAction(const QByteArray& bytes);

    std::optional<quint8> m_opcode;
    QByteArray m_payload;
};
