// Starts a LAN server on a system-chosen port and reports how it went, for tests that run it where
// the test process itself cannot go (a network namespace without interfaces).
//
//   pellaro-test-lan-listen STAGING-FOLDER
//
// Prints "port N up M" (M: interfaces that are up, loopback included) once the server listens and
// ends with 0; ends with 1 when no port is reported within 10 s.
#include "lan/MacLocalServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>

namespace {

int interfacesUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int up = 0;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && (entry->ifa_flags & IFF_UP))
            ++up;
    }
    freeifaddrs(list);
    return up;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    MacLocalServer server(QStringLiteral("device"), QStringLiteral("name"), QString::fromLocal8Bit(argv[1]));
    server.onListeningChange = [](std::optional<quint16> port) {
        if (!port)
            return;
        std::printf("port %u up %d\n", unsigned(*port), interfacesUp());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    };
    server.start(0);
    QTimer::singleShot(10'000, [] { QCoreApplication::exit(1); });
    return application.exec();
}
