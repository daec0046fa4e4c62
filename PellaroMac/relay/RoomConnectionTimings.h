#pragma once

#include <chrono>

// The waits of a room connection other than the handshake, which each connect names itself. The
// defaults are the product's; tests shorten them.
struct RoomConnectionTimings {
    // Quiet time after the join, and after each answered ping, before the next ping goes out.
    std::chrono::milliseconds pingInterval = std::chrono::seconds(20);
    // How long after a ping some message, any message, must have arrived.
    std::chrono::milliseconds pongWait = std::chrono::seconds(10);
    // How long a message, deletion or file request waits for its reply.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);

    bool operator==(const RoomConnectionTimings&) const = default;
};
