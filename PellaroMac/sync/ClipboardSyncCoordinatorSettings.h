#pragma once

#include "relay/RoomConnection.h"
#include "relay/RoomConnectionTimings.h"
#include "relay/ServiceEndpoints.h"

#include <QRandomGenerator>
#include <QUrl>
#include <chrono>
#include <functional>

// The coordinator's endpoint and waits. The defaults are the product's; tests point the relay at
// their own and shorten the waits.
struct ClipboardSyncCoordinatorSettings {
    // The relay endpoint; each room's URL adds "vault", "ws" and the room id.
    QUrl relayURL = defaultRelayURL();
    std::chrono::milliseconds handshakeTimeout = RoomConnection::defaultHandshakeTimeout;
    // Given to every new relay connection.
    RoomConnectionTimings connectionTimings;
    // The reconnect waits are 1, 2, 4, 8, 16 and then 32 of these, each plus up to a quarter more.
    std::chrono::milliseconds reconnectUnit = std::chrono::seconds(1);
    // How long an upload or download of a file's sealed bytes may go without progress.
    std::chrono::milliseconds fileTransferTimeout = std::chrono::seconds(60);
    // The jitter's draw: 0 adds nothing, the largest value a whole quarter of the wait.
    std::function<quint32()> random = [] { return QRandomGenerator::global()->generate(); };
};
