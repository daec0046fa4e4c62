#pragma once

#include "relay/WireMessage.h"

#include <QJsonObject>
#include <optional>

// A "msg" frame: one new message in the room.
struct MessageFrame {
    WireMessage message;

    static std::optional<MessageFrame> fromJsonObject(const QJsonObject& object);
};
