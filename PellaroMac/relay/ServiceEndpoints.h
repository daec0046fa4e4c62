#pragma once

#include <QUrl>

// The relay endpoint (ws/wss, a host, no path) and the product web endpoint (https, a host, no
// path). Each is made once on first use: the built-in default, or the override in
// PELLARO_RELAY_URL / PELLARO_SERVICE_URL when that is well-formed.
QUrl defaultRelayURL();
QUrl defaultServiceBaseURL();
