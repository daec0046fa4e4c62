#include "platform/Log.h"
#include "relay/ServiceEndpoints.h"

#include <cstdio>

// Prints the two service endpoints as this process sees them, one a line: the relay, then the web
// endpoint. Each value is read once per process, so tests start this program once per environment.
int main() {
    Log::install();
    const QUrl relay = defaultRelayURL();
    const QUrl service = defaultServiceBaseURL();
    std::printf("%s\n%s\n", qPrintable(relay.toString()), qPrintable(service.toString()));
    // A second read must give the same values without a second look at the environment.
    qputenv("PELLARO_RELAY_URL", "ws://changed.example:1");
    qputenv("PELLARO_SERVICE_URL", "https://changed.example:1");
    return defaultRelayURL() == relay && defaultServiceBaseURL() == service ? 0 : 3;
}
