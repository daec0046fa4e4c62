#include "lan/NetworkAddressDiscovery.h"

#include "platform/Log.h"
#include "platform/PathMonitor.h"

#include <QFile>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

// Tunnels of other kinds, and the bridges and links of containers and virtual machines: a phone on the
// user's network cannot reach them, and showing one would send the phone to the wrong place.
constexpr std::array<std::string_view, 17> neverListedPrefixes = {
    "utun",  "ipsec",   "ppp",    "docker", "br-",     "virbr", "veth",    "vnet", "lxcbr",
    "lxdbr", "incusbr", "podman", "cni",    "flannel", "cali",  "vboxnet", "vmnet"};
// VPN links, ranked behind every real LAN interface even when they hold the default route.
constexpr std::array<std::string_view, 5> vpnPrefixes = {"tun", "tap", "wg", "tailscale", "zt"};
// Wired and wireless LAN interfaces.
constexpr std::array<std::string_view, 3> lanPrefixes = {"en", "eth", "wl"};
// Loopback, link-local, benchmarking and "this network" addresses: never reachable from a phone.
constexpr std::array<std::string_view, 5> unlistedAddressPrefixes = {"127.", "169.254.", "198.18.", "198.19.",
                                                                     "0."};

const QString routeTablePath = QStringLiteral("/proc/net/route");
// Far above any desktop's routing table; a table that size is cut rather than read whole.
constexpr qint64 routeTableLimit = 1024 * 1024;
constexpr unsigned routeFlagUp = 0x0001;

template <std::size_t N>
bool startsWithAny(const QString& text, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&text](std::string_view prefix) {
        return text.startsWith(QLatin1String(prefix.data(), qsizetype(prefix.size())));
    });
}

// "eth0:1" (an address label) belongs to eth0.
QString deviceName(const QString& interface) {
    const qsizetype colon = interface.indexOf(QLatin1Char(':'));
    return colon < 0 ? interface : interface.left(colon);
}

bool isNeverListed(const QString& device) {
    return startsWithAny(device, neverListedPrefixes);
}

// A decimal integer as a plain number reading takes it: an optional sign, then digits only.
std::optional<int> decimalValue(const QString& text) {
    qsizetype start = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        start = 1;
    }
    if (start == text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype index = start; index < text.size(); ++index) {
        const QChar digit = text[index];
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return std::nullopt;
        // Past 1000 the exact value no longer matters to any caller, only that it is large.
        value = std::min(value * 10 + (digit.unicode() - '0'), 1000);
    }
    return negative ? -value : value;
}

std::optional<quint64> hexValue(const QByteArray& text) {
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

QString readDefaultRouteInterface() {
    QFile table(routeTablePath);
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return NetworkAddressDiscovery::defaultRouteInterface(table.read(routeTableLimit));
}

struct Candidate {
    QString interface;
    QString address;
    int priority = 0;
};

struct InterfaceListDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

NetworkAddressDiscovery::NetworkAddressDiscovery() : m_queue(std::make_unique<QObject>()) {
    m_queue->setObjectName(queueLabel);
}

NetworkAddressDiscovery::~NetworkAddressDiscovery() {
    // The monitor goes first so no report can arrive; deleting the queue's context then drops every
    // queued step and every pending re-check.
    m_monitor.reset();
    m_queue.reset();
}

QStringList NetworkAddressDiscovery::currentAddresses() {
    QStringList addresses = enumerateAddresses();
    record(addresses);
    return addresses;
}

void NetworkAddressDiscovery::start() {
    m_monitor.reset();
    // Watch first, then enumerate: a change that lands in between is then reported rather than lost.
    // The recording is queued ahead of any refresh a report can ask for, since reports only come from
    // the event loop after this returns.
    auto monitor = std::make_unique<PathMonitor>();
    monitor->onPathUpdate = [this] { pathDidUpdate(); };
    if (monitor->start()) {
        m_monitor = std::move(monitor);
    } else if (!m_reportedMonitorFailure) {
        m_reportedMonitorFailure = true;
        qCWarning(logLANServer).noquote()
            << QStringLiteral("Could not watch for network changes: %1").arg(monitor->errorString());
    }
    record(enumerateAddresses());
}

void NetworkAddressDiscovery::stop() {
    m_monitor.reset();
}

bool NetworkAddressDiscovery::isMonitoring() const {
    return m_monitor && m_monitor->isRunning();
}

void NetworkAddressDiscovery::record(const QStringList& addresses) {
    QMetaObject::invokeMethod(
        m_queue.get(), [this, addresses] { m_lastAddresses = addresses; }, Qt::QueuedConnection);
}

void NetworkAddressDiscovery::pathDidUpdate() {
    // Whatever the report says, look now and once more when the change has settled. Every report
    // schedules its own re-check.
    QMetaObject::invokeMethod(
        m_queue.get(), [this] { refresh(); }, Qt::QueuedConnection);
    QTimer::singleShot(recheckDelay, Qt::PreciseTimer, m_queue.get(), [this] { refresh(); });
}

void NetworkAddressDiscovery::refresh() {
    QStringList addresses = enumerateAddresses();
    if (addresses == m_lastAddresses)
        return;
    m_lastAddresses = addresses;
    const auto handler = onAddressesChange;
    if (!handler)
        return;
    QMetaObject::invokeMethod(
        m_queue.get(), [handler, addresses] { handler(addresses); }, Qt::QueuedConnection);
}

QStringList NetworkAddressDiscovery::enumerateAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    const std::unique_ptr<ifaddrs, InterfaceListDeleter> owned(list);
    return rankedAddresses(list, readDefaultRouteInterface());
}

QStringList NetworkAddressDiscovery::rankedAddresses(const ifaddrs* interfaces,
                                                     const QString& defaultRouteInterface) {
    std::vector<Candidate> candidates;
    QSet<QString> taken;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0)
            continue;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        // Interface names are bytes; invalid UTF-8 is repaired rather than refused.
        const QString interface = QString::fromUtf8(entry->ifa_name);
        if (isNeverListed(deviceName(interface)))
            continue;
        std::array<char, 1025> host{};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        const QString address = QString::fromUtf8(host.data(), qsizetype(strnlen(host.data(), host.size())));
        if (address.isEmpty() || startsWithAny(address, unlistedAddressPrefixes))
            continue;
        if (taken.contains(address))
            continue;
        taken.insert(address);
        const std::optional<int> rank =
            priority(interface, address, (flags & IFF_POINTOPOINT) != 0, defaultRouteInterface);
        if (rank)
            candidates.push_back({interface, address, *rank});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return a.interface < b.interface;
    });
    QStringList addresses;
    addresses.reserve(qsizetype(candidates.size()));
    for (const Candidate& candidate : candidates)
        addresses.append(candidate.address);
    return addresses;
}

std::optional<int> NetworkAddressDiscovery::priority(const QString& interface, const QString& address,
                                                     bool isPointToPoint,
                                                     const QString& defaultRouteInterface) {
    const QString device = deviceName(interface);
    if (isNeverListed(device))
        return std::nullopt;
    if (isPointToPoint || startsWithAny(device, vpnPrefixes))
        return 10;
    const bool isLAN = startsWithAny(device, lanPrefixes);
    if (isPrivateIPv4(address)) {
        if ((!defaultRouteInterface.isEmpty() && device == defaultRouteInterface) ||
            device == QLatin1String("en0"))
            return 0;
        if (isLAN)
            return 1;
        // A user's own LAN bridge (br0, and "bridge*" on systems that name them so).
        if (device.startsWith(QLatin1String("br")))
            return 2;
        return 3;
    }
    return isLAN ? 4 : 5;
}

bool NetworkAddressDiscovery::isPrivateIPv4(const QString& address) {
    if (address.startsWith(QLatin1String("192.168.")) || address.startsWith(QLatin1String("10.")))
        return true;
    const QStringList parts = address.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 4 || parts[0] != QLatin1String("172"))
        return false;
    const std::optional<int> second = decimalValue(parts[1]);
    return second && *second >= 16 && *second <= 31;
}

QString NetworkAddressDiscovery::defaultRouteInterface(const QByteArray& routeTable) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT. The heading
    // line fails the number readings and falls out with every other line that does not parse.
    QString best;
    std::optional<quint64> bestMetric;
    for (const QByteArray& line : routeTable.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const auto destination = hexValue(fields[1]);
        const auto routeFlags = hexValue(fields[3]);
        const auto mask = hexValue(fields[7]);
        bool metricOK = false;
        const quint64 metric = fields[6].toULongLong(&metricOK, 10);
        if (!destination || !routeFlags || !mask || !metricOK)
            continue;
        if (*destination != 0 || *mask != 0 || (*routeFlags & routeFlagUp) == 0)
            continue;
        if (!bestMetric || metric < *bestMetric) {
            best = QString::fromUtf8(fields[0]);
            bestMetric = metric;
        }
    }
    return best;
}
