#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PathMonitor;
class QObject;
struct ifaddrs;

// This computer's IPv4 addresses that a phone on the same local network can reach, best first, and a
// fresh ranked list whenever the network changes. Runs on the thread that creates it (the main
// thread): the monitor's reports, the refreshes and their re-check all run there, and every recording
// of the list and every report is a queued call, in order, never made inside the call that causes it.
// Destroying the discovery ends its monitor and every refresh and report still pending.
class NetworkAddressDiscovery final {
public:
    // Names the context every queued step runs in.
    static inline const QString queueLabel = QStringLiteral("com.brisden.pellaro.network-discovery");
    // A path change is looked at straight away and once more after this delay, since addresses often
    // settle a moment after the link event that announced them.
    static constexpr std::chrono::milliseconds recheckDelay{600};

    NetworkAddressDiscovery();
    ~NetworkAddressDiscovery();
    NetworkAddressDiscovery(const NetworkAddressDiscovery&) = delete;
    NetworkAddressDiscovery& operator=(const NetworkAddressDiscovery&) = delete;

    // Receives every changed ranked list. The owner sets it once, before start().
    std::function<void(const QStringList&)> onAddressesChange;

    // The ranked list now, enumerated in this call; it is also recorded as the list later changes are
    // measured against.
    QStringList currentAddresses();
    // Replaces a running monitor: records a fresh enumeration, then watches for path changes. Without a
    // monitor (the routing socket cannot be opened) it says so once in the log and carries on.
    void start();
    // Ends the monitor. A re-check already scheduled still runs and reports only a change.
    void stop();
    bool isMonitoring() const;

    // The last ranked list recorded.
    const QStringList& lastAddresses() const { return m_lastAddresses; }

    // The ranked addresses of an interface list as getifaddrs gives it, with the interface that holds
    // the IPv4 default route (empty when there is none). Pure: touches nothing of the system.
    static QStringList rankedAddresses(const ifaddrs* interfaces, const QString& defaultRouteInterface);
    // The rank of an address on an interface, lower first; none for interfaces never listed (tunnels
    // of other kinds, container and virtual-machine networks). A labelled interface such as "eth0:1"
    // is ranked by its name before the colon.
    static std::optional<int> priority(const QString& interface, const QString& address, bool isPointToPoint,
                                       const QString& defaultRouteInterface);
    // Whether a dotted-decimal text lies in one of the three private blocks (10/8, 172.16/12,
    // 192.168/16).
    static bool isPrivateIPv4(const QString& address);
    // The interface of the IPv4 default route with the lowest metric in a routing table in the form of
    // /proc/net/route; empty when the table has none.
    static QString defaultRouteInterface(const QByteArray& routeTable);

private:
    void refresh();
    void record(const QStringList& addresses);
    void pathDidUpdate();
    static QStringList enumerateAddresses();

    std::unique_ptr<QObject> m_queue;
    std::unique_ptr<PathMonitor> m_monitor;
    QStringList m_lastAddresses;
    bool m_reportedMonitorFailure = false;
};
