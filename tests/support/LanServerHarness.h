#pragma once

#include "lan/LanServerTimings.h"
#include "lan/MacLocalServer.h"
#include "lan/WebSocketFrame.h"
#include "relay/RoomSession.h"
#include "support/LoopbackClient.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <future>
#include <memory>
#include <optional>

namespace TestSupport {

// A real LAN server on a system-chosen port with a staging folder of its own, that records its two
// reports, plus the raw client steps of a phone.
class LanServerHarness final {
public:
    explicit LanServerHarness(LanServerTimings timings = {}, bool installSession = true);
    ~LanServerHarness();

    static RoomSession sessionOfRoom(char roomFill);
    static QString tokenOf(const RoomSession& session);

    MacLocalServer& server() { return *m_server; }
    // Waits for the next port report that is a port.
    bool waitForPort();
    quint16 port() const { return m_port.value_or(0); }
    const QList<std::optional<quint16>>& portReports() const { return m_portReports; }
    const QList<qint64>& clientCounts() const { return m_clientCounts; }
    // Waits until the latest client count report equals the count.
    bool waitForClientCount(qint64 count);

    const RoomSession session;
    const QString token;
    const QString stagingDirectory;

    // The request lines of an authorised upgrade, with the key of the RFC sample.
    QByteArray upgradeRequest(const QByteArray& extraHeaders = {}) const;
    // Upgrades the client and checks the exact 101 answer.
    bool upgrade(LoopbackClient& client, const QByteArray& extraHeaders = {}) const;

private:
    std::unique_ptr<MacLocalServer> m_server;
    std::optional<quint16> m_port;
    QList<std::optional<quint16>> m_portReports;
    QList<qint64> m_clientCounts;
};

// Reads one whole server frame; none when the connection ended or the time ran out first.
std::optional<WebSocketFrame> readFrame(LoopbackClient& client,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Sends one masked text frame, as a phone does.
bool sendTextFrame(LoopbackClient& client, const QByteArray& text);

// Reads one server frame as a JSON object; none when it is no text frame or the time ran out.
std::optional<QJsonObject> readJsonFrame(LoopbackClient& client,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs blocking client work on a thread of its own while this thread's event loop turns, so the
// server's calls into the owner's thread (providers, handlers, reports) are served meanwhile.
template <class Work>
auto whileServing(Work work) -> decltype(work()) {
    auto result = std::async(std::launch::async, std::move(work));
    waitUntil([&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              std::chrono::seconds(60));
    return result.get();
}

// The exact bytes of a response the server writes itself.
QByteArray httpResponse(const char* status, const char* contentType, const QByteArray& body);

} // namespace TestSupport
