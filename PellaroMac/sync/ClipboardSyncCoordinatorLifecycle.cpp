/*
 * Moves the coordinator between idle, connecting, joined and waiting to reconnect. start() derives
 * a session from the sync code and connect() builds a fresh RoomConnection for it, whose reports
 * come back to the handlers here; a lost link goes to scheduleReconnect(), and
 * handleReconnectTimer() calls connect() again once the wait is over. Two counters sort out late
 * results: m_startSerial tells one start or stop from the next, m_connectionGeneration one
 * connection from the next.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "lan/MacLocalServer.h"
#include "lan/NetworkAddressDiscovery.h"
#include "platform/BootClock.h"
#include "platform/Log.h"
#include "relay/RoomConnection.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomCrypto.h"
#include "sync/OffMainThread.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>

// Everything of the previous session is torn down before the first suspension, so the old link
// cannot report into the new one. A code that is blank after trimming ends here with no session
// and the local server updated with none.
QCoro::Task<> ClipboardSyncCoordinator::start(QString syncCode, std::optional<qint64> historyCursor) {
    // Taken before the derivation and compared after it. If a second start() raises the counter
    // from 4 to 5 meanwhile, the first resumes holding 4 and leaves without touching anything.
    const quint64 serial = ++m_startSerial;
    endReconnectWait();
    cancelFlush();
    releaseJoinWaiters(false);
    if (m_connection) {
        m_connection->disconnect(false);
        m_connection.reset();
    }
    m_session.reset();
    m_signalingConnected = false;
    m_remoteCloudPeerCount = 0;
    m_historyCursor = historyCursor;
    m_highestObservedRevision = historyCursor;
    m_blockedRevisionCounts.clear();

    const QString code = syncCode.trimmed();
    if (code.isEmpty()) {
        m_localServer->update(std::nullopt);
        updateStatus();
        reportLocalServerInfo();
        co_return;
    }

    setStatus(Status::connecting());
    QPointer<ClipboardSyncCoordinator> self(this);
    std::optional<RoomSession> session;
    std::exception_ptr failure;
    try {
        // Two runs of PBKDF2: the thread pool's work. Made apart from the co_await: temporaries
        // inside one are not safe with this compiler.
        QCoro::Task<RoomSession> derivation =
            offMainThread<RoomSession>([code] { return RoomCrypto::deriveSession(code); });
        session = co_await derivation;
    } catch (...) {
        failure = std::current_exception();
    }
    // A later start() or stop() owns the coordinator now: this outcome must neither connect an
    // older code nor undo a stop.
    if (!self || serial != m_startSerial)
        co_return;
    if (failure) {
        setStatus(Status::disconnected());
        call(onActionableError, errorText(failure));
        co_return;
    }
    m_session = std::move(session);
    m_localServer->update(m_session);
    connect();
}

void ClipboardSyncCoordinator::stop() {
    ++m_startSerial;
    // A joined connection is moved out first, so the disconnect below does not cut it off before
    // its LAN advertisement is withdrawn. One that has not joined is simply closed.
    std::unique_ptr<RoomConnection> joined;
    if (m_connection && m_connection->isConnected())
        joined = std::move(m_connection);
    endReconnectWait();
    cancelFlush();
    releaseJoinWaiters(false);
    if (m_connection)
        m_connection->disconnect(false);
    m_connection.reset();
    if (joined)
        withdrawAndClose(std::move(joined));

    m_session.reset();
    m_signalingConnected = false;
    m_remoteCloudPeerCount = 0;
    m_localServer->update(std::nullopt);
    clearHistoryCollection();
    m_historyCursor.reset();
    m_highestObservedRevision.reset();
    m_blockedRevisionCounts.clear();
    m_remoteDeletedIDs.clear();
    setStatus(Status::notConfigured());
    reportLocalServerInfo();
}

void ClipboardSyncCoordinator::shutdown() {
    // Unlike in stop(), the connection stays with the coordinator. The withdrawal is started but
    // not awaited, and it holds only a weak pointer.
    if (m_connection && m_connection->isConnected())
        withdrawLANAdvertisement(QPointer<RoomConnection>(m_connection.get()));
    m_networkDiscovery->stop();
    m_localServer->stop();
}

QCoro::Task<> ClipboardSyncCoordinator::withdrawAndClose(std::unique_ptr<RoomConnection> connection) {
    // No longer ours: whatever it reports while the withdrawal goes out must change nothing.
    connection->onHistory = nullptr;
    connection->onHistoryComplete = nullptr;
    connection->onMessage = nullptr;
    connection->onDelete = nullptr;
    connection->onPeerModes = nullptr;
    connection->onConnectionChange = nullptr;
    connection->onError = nullptr;
    try {
        // A failed withdrawal is swallowed so that the disconnect below is reached either way.
        // After this wait only the connection is used, nothing of the coordinator.
        co_await connection->unadvertiseLAN(m_deviceID);
    } catch (...) {
    }
    connection->disconnect(false);
}

QCoro::Task<> ClipboardSyncCoordinator::withdrawLANAdvertisement(QPointer<RoomConnection> connection) {
    try {
        if (connection)
            co_await connection->unadvertiseLAN(m_deviceID);
    } catch (...) {
    }
}

// Replaces whatever link there is with a new one for the current session; without a session it
// does nothing. Both a finished start() and an expired reconnect wait come through here.
void ClipboardSyncCoordinator::connect() {
    if (!m_session)
        return;
    if (m_connection)
        m_connection->disconnect(false);
    releaseJoinWaiters(false);
    m_connection = std::make_unique<RoomConnection>(m_settings.connectionTimings);
    // Raised before the callbacks are installed, because they capture this number.
    const qint64 generation = ++m_connectionGeneration;
    clearHistoryCollection();
    // The relay is asked again from m_historyCursor, so revisions seen beyond it on the old link
    // no longer count and the held ones are forgotten with them.
    m_highestObservedRevision = m_historyCursor;
    m_blockedRevisionCounts.clear();
    m_remoteDeletedIDs.clear();
    installCallbacks(*m_connection, generation);
    m_connection->connect(m_session->roomID, m_historyCursor, m_deviceID, QString::fromLatin1(hostRole),
                          QString::fromLatin1(hostMode), false,
                          RoomConnection::roomURL(m_settings.relayURL, m_session->roomID),
                          m_settings.handshakeTimeout);
}

void ClipboardSyncCoordinator::installCallbacks(RoomConnection& connection, qint64 generation) {
    // Every report is tagged with its connection's generation and counts for nothing once another
    // connection has replaced it.
    QPointer<ClipboardSyncCoordinator> self(this);
    const auto current = [self, generation] { return self && self->isCurrent(generation); };
    connection.onHistory = [self, current, generation](QList<WireMessage> messages, bool reset,
                                                       QStringList deletedIDs, qsizetype dropped) {
        if (current())
            self->handleHistory(messages, reset, deletedIDs, dropped, generation);
    };
    connection.onHistoryComplete = [self, current](std::optional<qint64> cursor) {
        if (current())
            self->handleHistoryComplete(cursor);
    };
    connection.onMessage = [self, current, generation](WireMessage message) {
        if (current())
            self->handleRelayMessage(message, generation);
    };
    connection.onDelete = [self, current](QString id, std::optional<qint64> revision) {
        if (current())
            self->handleRemoteDelete(id, revision);
    };
    connection.onPeerModes = [self, current](PeerModesSummary summary) {
        if (current())
            self->handlePeerModes(summary.cloudPeers);
    };
    // Lets handleConnectionChange() tell which connection is speaking. The pointer is only
    // compared there, never followed.
    QPointer<RoomConnection> reporter(&connection);
    connection.onConnectionChange = [self, current, reporter](bool joined) {
        if (current())
            self->handleConnectionChange(joined, reporter.data());
    };
    connection.onError = [self, current, generation](QString message) {
        if (current())
            self->handleRelayError(message, generation);
    };
}

void ClipboardSyncCoordinator::handleConnectionChange(bool joined, RoomConnection* reporter) {
    if (reporter != m_connection.get())
        return;
    m_signalingConnected = joined;
    // Downloads parked in untilJoined() go on after a join and fail after a loss. The flag is set
    // first, so those that resume already see the new state.
    releaseJoinWaiters(joined);
    if (!joined) {
        m_remoteCloudPeerCount = 0;
        reportLocalServerInfo();
        updateStatus();
        scheduleReconnect();
        return;
    }
    // A join ends the backoff: the next loss waits one unit again.
    m_reconnectAttempt = 0;
    updateStatus();
    advertiseLANEndpoint();
    // Peers counted before the join have already used up the rise from zero that handlePeerModes()
    // looks for, so the flush is requested here.
    if (m_remoteCloudPeerCount > 0)
        requestFlush();
}

void ClipboardSyncCoordinator::handlePeerModes(qint64 cloudPeers) {
    const qint64 previous = m_remoteCloudPeerCount;
    m_remoteCloudPeerCount = cloudPeers;
    reportLocalServerInfo();
    // Only the rise from zero asks for a flush: 0 to 2 does, 2 to 3 does not.
    if (cloudPeers > 0 && previous == 0)
        requestFlush();
}

void ClipboardSyncCoordinator::handleRelayError(const QString& message, qint64 generation) {
    handleSyncFailure(std::make_exception_ptr(RoomConnectionError::server(message)), generation);
}

void ClipboardSyncCoordinator::handleSyncFailure(std::exception_ptr error, qint64 generation) {
    // A late failure of an operation that an older connection began must not end the new link.
    if (!isCurrent(generation))
        return;
    // Only a recoverable failure ends the link. An actionable one is passed on as text while the
    // connection stays up, and a cancelled one is dropped silently.
    switch (classify(error)) {
    case FailureClass::cancelled:
        return;
    case FailureClass::actionable:
        call(onActionableError, errorText(error));
        return;
    case FailureClass::recoverable:
        qCInfo(logCloudSync).noquote() << QString::fromLatin1(recoverableFailureLog).arg(errorText(error));
        // Its report of the loss schedules the reconnect.
        if (m_connection)
            m_connection->disconnect(true);
        return;
    }
}

void ClipboardSyncCoordinator::scheduleReconnect() {
    // A set deadline means a wait is already running. Repeated loss reports therefore neither
    // restart it nor raise the attempt count.
    if (!m_session || m_reconnectDeadline)
        return;
    const qint64 attempt = m_reconnectAttempt++;
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // Attempt 3 gives 2^3 = 8 units. The exponent stops at 5, so attempt 5 and later ones give 32.
    const double units = std::min(std::exp2(static_cast<double>(std::min<qint64>(attempt, 5))), 60.0);
    const Milliseconds base = Milliseconds(m_settings.reconnectUnit) * units;
    const double draw = static_cast<double>(m_settings.random()) / std::numeric_limits<quint32>::max();
    // With a unit of one second, attempt 2 and a draw of one half, the base is 4000 ms and the
    // delay 4000 + 4000 * 0.25 * 0.5 = 4500 ms.
    const Milliseconds delay = base + base * 0.25 * draw;
    m_reconnectDelay = std::chrono::round<std::chrono::milliseconds>(delay);
    m_reconnectDeadline = BootClock::now() + std::chrono::round<BootClock::duration>(delay);
    m_reconnectTimer.start(m_reconnectDelay);
}

void ClipboardSyncCoordinator::endReconnectWait() {
    // Timer and deadline are cleared together: a deadline left behind would make
    // scheduleReconnect() refuse every later wait.
    m_reconnectTimer.stop();
    m_reconnectDeadline.reset();
}

void ClipboardSyncCoordinator::handleSystemResume() {
    // A link that died asleep reports its loss from here, which starts a reconnect wait.
    if (m_connection)
        m_connection->handleSystemResume();
    // Called at once rather than left to the timer. An 8 second wait that began before 20 seconds
    // of sleep is long over on the boot clock, so the reconnect starts now.
    handleReconnectTimer();
}

void ClipboardSyncCoordinator::handleReconnectTimer() {
    if (!m_reconnectDeadline)
        return;
    // The timer does not count a suspend; the boot clock does. A wait not yet over sleeps on.
    const BootClock::duration remaining = *m_reconnectDeadline - BootClock::now();
    if (remaining > std::chrono::nanoseconds::zero()) {
        // Rounded up, since 0.4 ms rounded down would be a zero timer that fires before the
        // deadline.
        m_reconnectTimer.start(std::chrono::ceil<std::chrono::milliseconds>(remaining));
        return;
    }
    // Cleared before connect(), so that a loss of the new link can start its own wait.
    endReconnectWait();
    if (!m_session)
        return;
    // With LAN clients connected the status is left as it is while the relay reconnects.
    if (m_lanClientCount == 0)
        setStatus(Status::connecting());
    connect();
}
