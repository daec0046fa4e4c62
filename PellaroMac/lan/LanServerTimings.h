#pragma once

#include <chrono>
#include <functional>

// Every wait of the LAN server. The defaults are the product's; tests shorten them.
struct LanServerTimings {
    // A failed listener is restarted, on a port the system chooses, after this long.
    std::chrono::milliseconds listenerRestart = std::chrono::milliseconds(2000);
    // A request head not complete this long after the connection was accepted gets 408.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(30);
    // An upload body that moves no byte, or queued answer bytes or WebSocket frames that move no
    // byte, for this long end the connection.
    std::chrono::milliseconds stall = std::chrono::seconds(60);
    // After a final answer while request bytes may still come, input is discarded for at most
    // lingerLimit, and until lingerIdle passes without any.
    std::chrono::milliseconds lingerLimit = std::chrono::seconds(30);
    std::chrono::milliseconds lingerIdle = std::chrono::seconds(5);
    // An upload slot lasts this long after its grant, on the monotonic clock below.
    std::chrono::milliseconds slotLifetime = std::chrono::seconds(900);
    // A step of the wall clock can neither lengthen nor cut a slot. Tests move it; it is read on
    // the server's thread.
    std::function<std::chrono::steady_clock::time_point()> clock = [] {
        return std::chrono::steady_clock::now();
    };
};
