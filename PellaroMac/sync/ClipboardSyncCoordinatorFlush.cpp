/*
 * Sends pending clips, then pending deletions, to the room one at a time over the relay. enqueue
 * and requestFlush start flushPending, which asks the owner's providers what is waiting, passes
 * clips to sendClip and reports results through callbacks. A request made during a run is
 * remembered and answered by one more run. Each run carries the run number and connection
 * generation it began with and compares them after suspending, so cancelFlush can disown a run
 * that is still suspended.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "lan/MacLocalServer.h"
#include "platform/CancelledError.h"
#include "platform/Log.h"
#include "platform/UuidText.h"
#include "relay/CryptoError.h"
#include "relay/ReplyWaiter.h"
#include "relay/RoomConnection.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"
#include "sync/RelayFileRefusedError.h"

#include <QNetworkReply>

namespace {

// A failure that no later try can mend: the clip is rejected and the flush goes on. Relay, network
// and time-out failures are not among them, nor anything unforeseen: those leave the clip pending.
bool isUnsyncable(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type of a stored exception is read. A RoomConnectionError is
        // permanent for fileTooLarge alone; its other kinds give false, which makes flushPending
        // stop.
        std::rethrow_exception(error);
    } catch (const RoomConnectionError& failure) {
        return failure.kind() == RoomConnectionError::Kind::fileTooLarge;
    } catch (const CryptoError&) {
        return true;
    } catch (const RelayFileRefusedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A later turn of the event loop: a flush never reports inside the call that asked for it.
QCoro::Task<> nextTurn() {
    ReplyWaiter<std::monostate> turn;
    turn.complete({});
    co_await turn;
}

} // namespace

// The LAN broadcast carries this very clip, while the relay route sends nothing here and just asks
// for a flush, which reads pendingClips afresh. A clip the owner does not list there will not
// reach the relay.
void ClipboardSyncCoordinator::enqueue(const ClipboardClip& clip) {
    if (!m_session)
        return;
    // LAN clients get it at once, joined relay or not.
    if (m_lanClientCount > 0) {
        if (std::optional<WireMessage> message = lanWireMessage(clip, *m_session))
            m_localServer->broadcast(std::move(*message));
    }
    if (m_remoteCloudPeerCount > 0)
        requestFlush();
}

// Does nothing without a signaling link or a remote peer, so pending clips wait for a later
// request. During a run, three requests set the same flag and lead to one further run, not three.
void ClipboardSyncCoordinator::requestFlush() {
    if (!m_signalingConnected || m_remoteCloudPeerCount <= 0)
        return;
    if (m_flushRunning) {
        m_flushRequested = true;
        return;
    }
    m_flushRequested = false;
    // Set before the call, as a QCoro task starts running at once.
    m_flushRunning = true;
    flushPending(m_flushRun, m_connectionGeneration);
}

// The run number is raised before the abort, so code resumed by the aborted reply already finds
// its run cancelled. The flags are cleared here because a run with a stale number leaves them
// alone, and a new flush may start before the old one has ended.
void ClipboardSyncCoordinator::cancelFlush() {
    ++m_flushRun;
    m_flushRunning = false;
    m_flushRequested = false;
    if (m_flushReply)
        m_flushReply->abort();
    m_flushReply = nullptr;
}

bool ClipboardSyncCoordinator::isFlushCancelled(quint64 run, qint64 generation) const {
    return run != m_flushRun || !isCurrent(generation);
}

QCoro::Task<> ClipboardSyncCoordinator::flushPending(quint64 run, qint64 generation) {
    QPointer<ClipboardSyncCoordinator> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // Lifetime is tested first, as isFlushCancelled reads members. The question is asked again
    // after awaits and callbacks, since either may end the run.
    const auto ended = [&] { return !self || !*alive || isFlushCancelled(run, generation); };
    std::exception_ptr failure;
    co_await nextTurn();
    try {
        do {
            if (ended() || !m_connection || m_remoteCloudPeerCount <= 0)
                break;
            // Every step uses the connection the flush began with.
            const QPointer<RoomConnection> connection(m_connection.get());
            const QList<QUuid> clipIDs = pendingClips ? pendingClips() : QList<QUuid>();
            // A break in the clip loop leaves that loop alone; this flag makes the code after it
            // skip the deletions too.
            bool peersLeft = true;
            for (const QUuid& id : clipIDs) {
                if (ended())
                    break;
                if (m_remoteCloudPeerCount <= 0) {
                    peersLeft = false;
                    break;
                }
                // One clip's data at a time, read at its turn: it may be gone or synced by now.
                const std::optional<ClipboardClip> clip =
                    clipByIDProvider ? clipByIDProvider(id) : std::optional<ClipboardClip>();
                if (!clip || clip->syncState != ClipboardSyncState::pending)
                    continue;
                std::optional<qint64> revision;
                std::exception_ptr sendFailure;
                try {
                    revision = co_await sendClip(*clip, connection, run, generation);
                } catch (...) {
                    // Kept, not handled here, so that the failure of a run cancelled meanwhile is
                    // dropped below and not reported as a rejected clip.
                    sendFailure = std::current_exception();
                }
                if (ended())
                    break;
                if (sendFailure) {
                    // The rethrow goes to the outer catch and ends the whole run, later clips and
                    // deletions included.
                    if (!isUnsyncable(sendFailure))
                        std::rethrow_exception(sendFailure);
                    const QString text = errorText(sendFailure);
                    qCCritical(logCloudSync).noquote() << QString::fromLatin1(unsyncableClipLog).arg(text);
                    call(onClipRejected, id, text);
                    continue;
                }
                call(onClipSynced, id);
                if (revision && !ended())
                    recordRevision(*revision);
            }
            if (ended() || !peersLeft)
                break;
            const QList<QUuid> deletions = pendingDeletions ? pendingDeletions() : QList<QUuid>();
            for (const QUuid& id : deletions) {
                if (ended())
                    break;
                if (!connection)
                    throw RoomConnectionError::disconnected();
                // A failed deletion also ends the run through the outer catch; those after it wait
                // for another run.
                const std::optional<qint64> revision = co_await connection->deleteMessage(uuidText(id));
                if (ended())
                    break;
                call(onDeletionSynced, id);
                if (revision && !ended())
                    recordRevision(*revision);
            }
        } while (false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !*alive)
        co_return;
    // A flush that was cancelled, or whose connection was replaced, ends silently whatever failed:
    // its error belongs to a link that is no longer ours.
    if (failure && !isFlushCancelled(run, generation))
        handleSyncFailure(failure, generation);
    // A start or stop took the flush over: the fields are the next run's.
    if (!self || run != m_flushRun)
        co_return;
    m_flushRunning = false;
    // Such a request may concern a clip added after pendingClips was read, hence another pass.
    if (m_flushRequested) {
        m_flushRequested = false;
        requestFlush();
    }
}

QCoro::Task<std::optional<qint64>> ClipboardSyncCoordinator::sendClip(ClipboardClip clip,
                                                                      QPointer<RoomConnection> connection,
                                                                      quint64 run, qint64 generation) {
    if (!m_session || !connection)
        throw RoomConnectionError::disconnected();
    // Copied, so the key stays the same for this clip even if m_session changes while the send is
    // suspended.
    const RoomSession session = *m_session;
    switch (clip.kind) {
    case ClipboardClipKind::text:
    case ClipboardClipKind::link:
        co_return co_await sendTextClip(std::move(clip), connection, session);
    case ClipboardClipKind::image:
    case ClipboardClipKind::file:
        if (!clip.data)
            co_return std::nullopt;
        co_return co_await sendFileClip(std::move(clip), connection, session, run, generation);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> ClipboardSyncCoordinator::sendTextClip(ClipboardClip clip,
                                                                          QPointer<RoomConnection> connection,
                                                                          RoomSession session) {
    if (!clip.text)
        co_return std::nullopt;
    const TextPayload payload{*clip.text, m_deviceID, m_deviceName};
    const EncryptedPayload sealed = RoomCrypto::sealPayload(WireJson::encode(payload), session.key);
    // The limit applies to the sealed ct, not to the text, and a length equal to it passes.
    // isUnsyncable accepts this error, so the clip is rejected and the flush goes on.
    if (sealed.ct.size() > maximumTextCiphertextLength)
        throw RoomConnectionError::fileTooLarge(maximumTextCiphertextLength);
    if (!connection)
        throw RoomConnectionError::disconnected();
    co_return co_await connection->sendMessage(uuidText(clip.id), QString(WireMessageKind::text), sealed,
                                               std::nullopt);
}
