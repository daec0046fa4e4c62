#include "BenchSupport.h"
#include "lan/NetworkAddressDiscovery.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace {

// One enumeration of this machine: the interface list, the routing table and the ranking. It runs on
// the main thread twice per network change, so it must stay far below a frame.
void enumerateThisMachine(benchmark::State& state) {
    NetworkAddressDiscovery discovery;
    for (auto _ : state)
        benchmark::DoNotOptimize(discovery.currentAddresses());
    // The recordings queued by each call are dropped with the discovery.
}
BENCHMARK(enumerateThisMachine)->Unit(benchmark::kMicrosecond);

// Ranking alone, over a busy machine's list: LAN, Wi-Fi, VPNs and many container links.
void rankBusyInterfaceList(benchmark::State& state) {
    const int count = int(state.range(0));
    std::vector<std::string> names;
    std::vector<sockaddr_in> addresses(static_cast<std::size_t>(count));
    std::vector<ifaddrs> nodes(static_cast<std::size_t>(count));
    const char* prefixes[] = {"eth", "wlp", "tun", "veth", "docker", "br", "wg", "lan"};
    names.reserve(std::size_t(count));
    for (int index = 0; index < count; ++index) {
        names.push_back(prefixes[index % 8] + std::to_string(index));
        sockaddr_in& address = addresses[std::size_t(index)];
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl((10u << 24) | unsigned(index + 1));
        ifaddrs& node = nodes[std::size_t(index)];
        node = {};
        node.ifa_name = names.back().data();
        node.ifa_flags = IFF_UP | IFF_RUNNING | (index % 8 == 2 ? IFF_POINTOPOINT : IFF_BROADCAST);
        node.ifa_addr = reinterpret_cast<sockaddr*>(&address);
        if (index > 0)
            nodes[std::size_t(index - 1)].ifa_next = &node;
    }
    const QString defaultRoute = QStringLiteral("wlp1");
    for (auto _ : state)
        benchmark::DoNotOptimize(NetworkAddressDiscovery::rankedAddresses(nodes.data(), defaultRoute));
}
BENCHMARK(rankBusyInterfaceList)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

// The discovery queues its recordings on the event loop, so it needs the application object.
int main(int argc, char** argv) {
    return runBenchmarksWithApplication(argc, argv);
}
