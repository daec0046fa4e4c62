/*
 * Checks the address ranking on fixed input, so most of the expectations do not depend on the
 * network of the machine they run on. InterfaceList turns plain entries into the linked list that
 * getifaddrs would return, and rankedAddresses() filters and orders it. The rank of a single
 * interface, the private address test and the choice of default route are then checked alone, each
 * from a table of cases, so a wrong order can be traced to the rule behind it. The last test
 * starts a real discovery object and compares what it lists with what it records.
 */
#include "lan/NetworkAddressDiscovery.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <deque>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

// Both flags are needed for an interface to be listed: the ranking cases include one entry with
// only IFF_UP and one with only IFF_RUNNING, and both drop out.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
constexpr unsigned kBroadcast = kUp | IFF_BROADCAST | IFF_MULTICAST;
constexpr unsigned kPointToPoint = kUp | IFF_POINTOPOINT;

// One entry of an interface list as getifaddrs hands it over. A family of 0 means no address.
struct Entry {
    // Held as raw bytes rather than a QString, so that a case can carry a name that is not valid
    // UTF-8, as the kernel allows.
    std::string name;
    unsigned flags = kBroadcast;
    int family = AF_INET;
    // Must parse as an address of the given family for AF_INET and AF_INET6; it is not read for
    // AF_PACKET or for family 0.
    std::string address;
};

// A linked interface list of the shape getifaddrs returns, made from entries.
class InterfaceList final {
public:
    // Builds the list in two passes: first each node with its name and address, then the links
    // between them. Names are copied, so the entries need not outlive the constructor.
    explicit InterfaceList(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            // The new node starts zeroed. That leaves ifa_addr null for an entry of family 0,
            // which is how getifaddrs shows an interface without an address, and leaves ifa_next
            // null on the last node to end the list.
            ifaddrs& node = m_nodes.emplace_back();
            // Points into the string stored in m_names, not into the entry. A short string may
            // keep its characters inside the object itself, so the stored string must not move
            // afterwards.
            node.ifa_name = m_names.emplace_back(entry.name).data();
            node.ifa_flags = entry.flags;
            // sockaddr_storage is large and aligned enough for each of the address types written
            // below. An entry without an address gets one too, but nothing points at it.
            sockaddr_storage& storage = m_addresses.emplace_back();
            if (entry.family == AF_INET) {
                auto* address = reinterpret_cast<sockaddr_in*>(&storage);
                address->sin_family = AF_INET;
                // A mistyped address in a case is reported here as a failure of its own, instead
                // of showing up only as a puzzling difference in the ranking.
                EXPECT_EQ(inet_pton(AF_INET, entry.address.c_str(), &address->sin_addr), 1) << entry.address;
                node.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
            } else if (entry.family == AF_INET6) {
                auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
                address->sin6_family = AF_INET6;
                EXPECT_EQ(inet_pton(AF_INET6, entry.address.c_str(), &address->sin6_addr), 1);
                node.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
            } else if (entry.family == AF_PACKET) {
                // Only the family is filled in, since the case needs no more than an address that
                // is present but not IPv4.
                reinterpret_cast<sockaddr_ll*>(&storage)->sll_family = AF_PACKET;
                node.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
            }
        }
        // Written as index + 1 < size because size() - 1 would wrap around to a huge number for an
        // empty list. With three nodes it links 0 to 1 and 1 to 2, and node 2 keeps its null link.
        for (std::size_t index = 0; index + 1 < m_nodes.size(); ++index)
            m_nodes[index].ifa_next = &m_nodes[index + 1];
    }

    // Null for an empty list, as with getifaddrs. The nodes belong to this object, so the pointer
    // is good only as long as it lives.
    const ifaddrs* head() const { return m_nodes.empty() ? nullptr : &m_nodes.front(); }

private:
    // Deques keep every element where it is as the list grows, so the links stay valid.
    std::deque<ifaddrs> m_nodes;
    std::deque<std::string> m_names;
    std::deque<sockaddr_storage> m_addresses;
};

struct RankingCase {
    const char* what;
    std::vector<Entry> entries;
    // The interface that holds the default route; empty when there is none.
    QString defaultRoute;
    QStringList expected;
};

} // namespace

// The order of the entries matters, because it stands for the system's order: it settles ties
// between equal ranks and names, and decides which of two interfaces owns a repeated address.
TEST(NetworkAddressDiscovery, FiltersAndRanksInterfaceLists) {
    const std::vector<RankingCase> cases = {
        {"only the loopback and a utun tunnel are up",
         {{"lo0", kUp | IFF_LOOPBACK, AF_INET, "127.0.0.1"}, {"utun3", kPointToPoint, AF_INET, "10.7.0.2"}},
         {},
         {}},
        {"en0 ranks ahead of en1",
         {{"en1", kBroadcast, AF_INET, "192.168.1.20"}, {"en0", kBroadcast, AF_INET, "10.0.0.5"}},
         {},
         {"10.0.0.5", "192.168.1.20"}},
        {"172.16/12 is private and ranks ahead of its neighbours outside it",
         {{"en1", kBroadcast, AF_INET, "172.15.0.1"},
          {"en2", kBroadcast, AF_INET, "172.16.0.1"},
          {"en3", kBroadcast, AF_INET, "172.31.255.1"},
          {"en4", kBroadcast, AF_INET, "172.32.0.1"}},
         {},
         {"172.16.0.1", "172.31.255.1", "172.15.0.1", "172.32.0.1"}},
        {"link-local, benchmarking, this-network and loopback addresses never appear",
         {{"en0", kBroadcast, AF_INET, "169.254.10.1"},
          {"en1", kBroadcast, AF_INET, "198.18.0.1"},
          {"en2", kBroadcast, AF_INET, "198.19.255.1"},
          {"en3", kBroadcast, AF_INET, "0.0.0.0"},
          {"en4", kBroadcast, AF_INET, "127.0.0.2"},
          {"en5", kBroadcast, AF_INET, "192.168.0.2"}},
         {},
         {"192.168.0.2"}},
        {"an address on two interfaces keeps the first interface's rank",
         {{"bridge0", kBroadcast, AF_INET, "192.168.1.5"},
          {"en0", kBroadcast, AF_INET, "192.168.1.5"},
          {"en1", kBroadcast, AF_INET, "192.168.1.9"}},
         {},
         {"192.168.1.9", "192.168.1.5"}},
        {"equal ranks sort by plain name order",
         {{"bridge100", kBroadcast, AF_INET, "192.168.2.1"},
          {"en2", kBroadcast, AF_INET, "10.0.0.2"},
          {"bridge0", kBroadcast, AF_INET, "192.168.3.1"},
          {"en10", kBroadcast, AF_INET, "10.0.0.10"}},
         {},
         {"10.0.0.10", "10.0.0.2", "192.168.3.1", "192.168.2.1"}},
        {"equal rank and name keep the system's order",
         {{"eth0", kBroadcast, AF_INET, "192.168.1.7"}, {"eth0", kBroadcast, AF_INET, "192.168.1.3"}},
         {},
         {"192.168.1.7", "192.168.1.3"}},
        {"down, not running, IPv6, link-layer and address-less entries fall out",
         {{"eth0", IFF_UP | IFF_BROADCAST, AF_INET, "192.168.1.2"},
          {"eth1", IFF_RUNNING | IFF_BROADCAST, AF_INET, "192.168.1.3"},
          {"eth2", kBroadcast, AF_INET6, "fd00::2"},
          {"eth3", kBroadcast, AF_PACKET, ""},
          {"eth4", kBroadcast, 0, ""},
          {"eth5", kBroadcast, AF_INET, "192.168.1.6"}},
         {},
         {"192.168.1.6"}},
        {"container and virtual-machine networks are never listed",
         {{"docker0", kBroadcast, AF_INET, "172.17.0.1"},
          {"virbr0", kBroadcast, AF_INET, "192.168.122.1"},
          {"br-1a2b3c4d5e6f", kBroadcast, AF_INET, "172.18.0.1"},
          {"veth0", kBroadcast, AF_INET, "10.200.0.1"},
          {"vnet3", kBroadcast, AF_INET, "10.201.0.1"},
          {"lxcbr0", kBroadcast, AF_INET, "10.0.3.1"},
          {"podman1", kBroadcast, AF_INET, "10.88.0.1"},
          {"cni0", kBroadcast, AF_INET, "10.22.0.1"},
          {"flannel.1", kBroadcast, AF_INET, "10.244.0.0"},
          {"cali12ab", kBroadcast, AF_INET, "10.245.0.1"},
          {"vboxnet0", kBroadcast, AF_INET, "192.168.56.1"},
          {"vmnet8", kBroadcast, AF_INET, "192.168.57.1"},
          {"ppp0", kPointToPoint, AF_INET, "10.64.0.1"},
          {"wlp2s0", kBroadcast, AF_INET, "192.168.1.30"}},
         {},
         {"192.168.1.30"}},
        {"an address skipped on a container bridge is still listed on the LAN",
         {{"docker0", kBroadcast, AF_INET, "192.168.1.30"}, {"wlp2s0", kBroadcast, AF_INET, "192.168.1.30"}},
         {},
         {"192.168.1.30"}},
        {"Wi-Fi comes before VPN links, point-to-point or named so",
         {{"tun0", kPointToPoint, AF_INET, "10.8.0.2"},
          {"wg0", kBroadcast, AF_INET, "10.9.0.2"},
          {"tailscale0", kBroadcast, AF_INET, "100.100.1.2"},
          {"wlp2s0", kBroadcast, AF_INET, "192.168.1.30"},
          {"sl0", kPointToPoint, AF_INET, "192.168.9.1"}},
         {},
         {"192.168.1.30", "192.168.9.1", "100.100.1.2", "10.8.0.2", "10.9.0.2"}},
        {"a LAN bridge ranks after the LAN interfaces and before any other",
         {{"lan7", kBroadcast, AF_INET, "10.1.1.1"},
          {"br0", kBroadcast, AF_INET, "192.168.1.2"},
          {"eth0", kBroadcast, AF_INET, "10.0.0.3"}},
         {},
         {"10.0.0.3", "192.168.1.2", "10.1.1.1"}},
        {"the default-route interface comes first",
         {{"eth0", kBroadcast, AF_INET, "192.168.1.20"}, {"wlan0", kBroadcast, AF_INET, "10.0.0.5"}},
         "wlan0",
         {"10.0.0.5", "192.168.1.20"}},
        {"a full-tunnel VPN that holds the default route still comes last",
         {{"tun0", kPointToPoint, AF_INET, "10.8.0.2"},
          {"wg0", kBroadcast, AF_INET, "10.9.0.2"},
          {"eth0", kBroadcast, AF_INET, "192.168.1.20"}},
         "tun0",
         {"192.168.1.20", "10.8.0.2", "10.9.0.2"}},
        {"public addresses come behind every private one",
         {{"eth0", kBroadcast, AF_INET, "203.0.113.5"},
          {"uplink0", kBroadcast, AF_INET, "198.51.100.7"},
          {"lan7", kBroadcast, AF_INET, "10.1.1.1"},
          {"eth1", kBroadcast, AF_INET, "192.168.1.3"}},
         "eth0",
         {"192.168.1.3", "10.1.1.1", "203.0.113.5", "198.51.100.7"}},
        {"a labelled address ranks by its device",
         {{"wlan0", kBroadcast, AF_INET, "192.168.1.40"},
          {"eth0:1", kBroadcast, AF_INET, "192.168.5.5"},
          {"docker0:1", kBroadcast, AF_INET, "172.17.9.9"}},
         "eth0",
         {"192.168.5.5", "192.168.1.40"}},
        {"a name that is not UTF-8 is repaired, not refused",
         {{"\xff\xfe", kBroadcast, AF_INET, "10.3.3.3"}},
         {},
         {"10.3.3.3"}},
    };
    for (const RankingCase& testCase : cases) {
        // Kept in a named variable so that the nodes outlive the call that walks them.
        const InterfaceList list(testCase.entries);
        EXPECT_EQ(NetworkAddressDiscovery::rankedAddresses(list.head(), testCase.defaultRoute),
                  testCase.expected)
            << testCase.what;
    }
    // A null list gives an empty result even when a default route is named: the route only moves
    // interfaces that are in the list and adds none.
    EXPECT_EQ(NetworkAddressDiscovery::rankedAddresses(nullptr, QStringLiteral("eth0")), QStringList());
}

// Lower ranks are listed first. The rows overlap, so their order is part of the rule: a change
// that moves one row ahead of another can alter ranks without touching any condition.
TEST(NetworkAddressDiscovery, PriorityTakesTheFirstMatchingRow) {
    struct Case {
        const char* interface;
        const char* address;
        bool pointToPoint;
        const char* defaultRoute;
        // No value means the interface is left out altogether, which differs from rank 10, where
        // it is listed last.
        std::optional<int> rank;
    };
    const std::vector<Case> cases = {
        {"en0", "10.0.0.5", false, "", 0},
        {"en0", "203.0.113.1", false, "", 4},
        {"en0", "10.0.0.5", true, "", 10},
        {"wlp2s0", "192.168.1.2", false, "wlp2s0", 0},
        {"wlp2s0", "100.64.0.1", false, "wlp2s0", 4},
        {"lan7", "10.0.0.5", false, "lan7", 0},
        {"eth0", "10.0.0.5", false, "wlan0", 1},
        {"en5", "172.20.0.1", false, "", 1},
        {"bridge0", "192.168.2.1", false, "", 2},
        {"br0", "192.168.2.1", false, "", 2},
        {"bridge0", "203.0.113.1", false, "", 5},
        {"lan7", "10.0.0.5", false, "", 3},
        {"lan7", "203.0.113.1", false, "", 5},
        {"tap0", "192.168.1.2", false, "", 10},
        {"zt7nnig26", "10.147.17.1", false, "", 10},
        {"wg0", "10.9.0.2", false, "wg0", 10},
        {"utun0", "10.0.0.1", true, "", std::nullopt},
        {"ipsec0", "10.0.0.1", false, "", std::nullopt},
        {"br-1a2b", "172.18.0.1", false, "br-1a2b", std::nullopt},
        {"incusbr0", "10.10.0.1", false, "", std::nullopt},
        {"lxdbr0", "10.10.1.1", false, "", std::nullopt},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(NetworkAddressDiscovery::priority(testCase.interface, testCase.address,
                                                    testCase.pointToPoint, testCase.defaultRoute),
                  testCase.rank)
            << testCase.interface << " " << testCase.address;
    }
}

TEST(NetworkAddressDiscovery, RecognisesTheThreePrivateBlocks) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"192.168.0.1", true},
        {"172.16.0.1", true},
        {"172.31.255.1", true},
        {"172.016.0.1", true},
        {"172..20.0.1", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"172.x.0.1", false},
        {"172.16.0", false},
        {"172.16.0.1.5", false},
        {"173.16.0.1", false},
        {"100.64.0.1", false},
        {"192.169.0.1", false},
        {"", false},
        {"172.99999999999999999999.0.1", false},
    };
    for (const auto& [address, isPrivate] : cases)
        EXPECT_EQ(NetworkAddressDiscovery::isPrivateIPv4(address), isPrivate) << address;
}

// The tables have the layout of /proc/net/route, where addresses and masks are hexadecimal in the
// machine's byte order. A default route has both destination and mask zero.
TEST(NetworkAddressDiscovery, FindsTheDefaultRouteWithTheLowestMetric) {
    const QByteArray heading =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* what;
        QByteArray table;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"no table", "", ""},
        {"no default route", heading + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"one default route",
         heading + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                   "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0"},
        {"the lowest metric wins, whatever the order",
         heading + "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                   "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                   "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         "eth0"},
        {"equal metrics keep the first",
         heading + "tun0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n"
                   "eth0\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
         "tun0"},
        {"a route that is not up, a half default and broken lines are passed over",
         heading + "eth9\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                   "eth8\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
                   "eth7\t00000000\tzz\t0003\t0\t0\tnope\t00000000\n"
                   "garbage\n"
                   "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
         "wlan0"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(NetworkAddressDiscovery::defaultRouteInterface(testCase.table), testCase.expected)
            << testCase.what;
}

// Runs against the machine's own interfaces, so it fixes no addresses. The list may be empty, in
// which case the loop over it checks nothing.
TEST(NetworkAddressDiscovery, EnumeratesThisMachineAndRecordsTheList) {
    NetworkAddressDiscovery discovery;
    discovery.start();
    const QStringList addresses = discovery.currentAddresses();
    // Enumeration never fails loudly: on this machine the list is whatever it is, always well formed.
    for (const QString& address : addresses)
        EXPECT_EQ(address.count(QLatin1Char('.')), 3) << address.toStdString();
    EXPECT_TRUE(discovery.isMonitoring()) << "a routing socket opens without privileges";
    // Gives the discovery's pending events a chance to run before the comparison, which expects
    // the machine's addresses to stay the same in between.
    TestSupport::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(discovery.lastAddresses(), addresses);
    // Comes after the recorded list has been compared, so that the comparison is made while
    // monitoring is still on.
    discovery.stop();
    EXPECT_FALSE(discovery.isMonitoring());
}
