/*
 * Builds and tears down the coordinator, derives its status from the state of the links, and sorts
 * failures. Code that changes the session, the LAN client count or the relay link calls
 * updateStatus(), which picks one status and hands it to setStatus() to store and report. Failures
 * travel as exception pointers: classify() decides how one is treated, errorText() how it reads.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "history/ClipboardHistoryStore.h"
#include "history/LocalDataCipher.h"
#include "lan/MacLocalServer.h"
#include "lan/NetworkAddressDiscovery.h"
#include "platform/CancelledError.h"
#include "platform/DeviceName.h"
#include "platform/NetworkError.h"
#include "platform/PowerEvents.h"
#include "relay/CryptoError.h"
#include "relay/KeyDerivationError.h"
#include "relay/RoomConnection.h"
#include "relay/RoomConnectionError.h"
#include "sync/RelayFileRefusedError.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
constexpr char kContext[] = "ClipboardSyncCoordinator";
} // namespace

ClipboardSyncCoordinator::ClipboardSyncCoordinator(QString deviceID, bool startsLocalServices,
                                                   ClipboardSyncCoordinatorSettings settings)
    : m_settings(std::move(settings)), m_alive(std::make_shared<bool>(true)),
      m_network(std::make_unique<QNetworkAccessManager>()), m_deviceID(std::move(deviceID)),
      m_deviceName(DeviceName::current()) {
    m_reconnectTimer.setSingleShot(true);
    // Qt's default coarse timer may be 5 percent off, 3 s on a 60 s wait, and could fire before
    // the deadline that decides the wait.
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this,
                     &ClipboardSyncCoordinator::handleReconnectTimer);
    m_networkDiscovery = std::make_unique<NetworkAddressDiscovery>();
    // Takes the members, because the deviceID parameter has been moved from by now.
    m_localServer = std::make_unique<MacLocalServer>(m_deviceID, m_deviceName);
    wireLocalServer();
    if (startsLocalServices)
        startLocalServices();
}

// abort() emits finished() at once, so a waiting transfer can resume inside the loop; the flag
// must be false by then.
ClipboardSyncCoordinator::~ClipboardSyncCoordinator() {
    *m_alive = false;
    // A reply deleted unfinished would leave its transfer suspended for ever; aborting finishes it,
    // and the transfer then finds the coordinator gone.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->abort();
}

ClipboardSyncCoordinator::LocalServerInfo ClipboardSyncCoordinator::localServerInfo() const {
    return LocalServerInfo{m_localServerPort, m_localAddresses, m_lanClientCount, m_remoteCloudPeerCount};
}

std::optional<std::chrono::milliseconds> ClipboardSyncCoordinator::pendingReconnectDelay() const {
    // The deadline tells whether a wait is under way; the delay is a plain number that cannot say
    // "none".
    if (!m_reconnectDeadline)
        return std::nullopt;
    return m_reconnectDelay;
}

// The first match wins, so the order is the priority: with a session, one LAN client and a joined
// relay, the result is lanConnected(1), not connected.
void ClipboardSyncCoordinator::updateStatus() {
    if (!m_session)
        setStatus(Status::notConfigured());
    else if (m_lanClientCount > 0)
        setStatus(Status::lanConnected(m_lanClientCount));
    else if (m_signalingConnected)
        setStatus(Status::connected());
    else if (m_connection)
        setStatus(Status::connecting());
    else
        setStatus(Status::disconnected());
}

void ClipboardSyncCoordinator::setStatus(Status status) {
    if (status == m_status)
        return;
    // Stored before the report, so a callback that reads status() sees the new value, and one that
    // sets the same status again returns early. Going from one LAN client to two counts as a
    // change.
    m_status = status;
    call(onStatusChange, m_status);
}

void ClipboardSyncCoordinator::reportLocalServerInfo() {
    call(onLocalServerInfoChange, localServerInfo());
}

// The pointer must not be null, since rethrowing a null one is undefined.
ClipboardSyncCoordinator::FailureClass ClipboardSyncCoordinator::classify(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return FailureClass::cancelled;
    } catch (const RoomConnectionError& roomError) {
        // A reconnect cannot make a file smaller, so this kind alone goes to the user.
        return roomError.kind() == RoomConnectionError::Kind::fileTooLarge ? FailureClass::actionable
                                                                           : FailureClass::recoverable;
    } catch (const NetworkError&) {
        return FailureClass::recoverable;
    } catch (...) {
        return FailureClass::actionable;
    }
}

QString ClipboardSyncCoordinator::errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RoomConnectionError& failure) {
        return failure.localizedDescription();
    } catch (const NetworkError& failure) {
        return failure.localizedDescription();
    } catch (const KeyDerivationError& failure) {
        return failure.localizedDescription();
    } catch (const CryptoError& failure) {
        return failure.localizedDescription();
    } catch (const CancelledError& failure) {
        return failure.localizedDescription();
    } catch (const RelayFileRefusedError& failure) {
        return failure.localizedDescription();
    } catch (const ClipboardHistoryStoreError& failure) {
        return failure.localizedDescription();
    } catch (const LocalDataCipherError& failure) {
        // Handlers are tried in order, so the general one below must stay after the specific ones,
        // or it would take those derived from std::exception and show what() instead of their
        // localized text.
        return failure.localizedDescription();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QCoreApplication::translate(kContext, "An unknown error occurred.");
    }
}
