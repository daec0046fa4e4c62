/*
 * Turns the coordinator's status into translated text for display and its local server details
 * into a single "address:port" string.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include <QCoreApplication>

namespace {
constexpr char kContext[] = "ClipboardSyncCoordinator";
} // namespace

QString ClipboardSyncCoordinator::Status::text() const {
    switch (kind) {
    case Case::notConfigured:
        return QCoreApplication::translate(kContext, "Sync not configured");
    case Case::connecting:
        return QCoreApplication::translate(kContext, "Connecting");
    case Case::connected:
        return QCoreApplication::translate(kContext, "LAN ready · End-to-end encrypted");
    case Case::disconnected:
        return QCoreApplication::translate(kContext, "Offline — changes are queued");
    case Case::lanConnected:
        return QCoreApplication::translate(kContext, "LAN Direct (%1 connected)").arg(lanClientCount);
    }
    // Reached only if kind holds a value outside the cases above; the text is then empty.
    return {};
}

std::optional<QString> ClipboardSyncCoordinator::LocalServerInfo::primaryEndpoint() const {
    // Both parts are needed: without a port or any address there is no endpoint. Otherwise the
    // first address stands for all, so port 8080 gives that address followed by ":8080".
    if (!port || addresses.isEmpty())
        return std::nullopt;
    return addresses.first() + u':' + QString::number(*port);
}
