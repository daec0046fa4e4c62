/*
 * Turns what the relay delivers into calls to the owner and keeps the history cursor, the revision
 * up to which messages have been dealt with. Live messages and history frames both go through
 * process to dispatch, which decrypts with the room key and then calls back or starts a download.
 * A file being downloaded holds its revision, and the cursor stays below the lowest held one.
 * After a history reset, clip ids are gathered frame by frame until handleHistoryComplete hands
 * them over as a snapshot.
 */
#include "sync/ClipboardSyncCoordinator.h"

#include "platform/UuidText.h"
#include "relay/RoomCrypto.h"
#include "relay/WireJson.h"

namespace {

// Device names shown for a sender whose payload names none.
constexpr qsizetype unnamedDeviceIDLength = 6;

bool isClipKind(const QString& kind) {
    return kind == WireMessageKind::text || kind == WireMessageKind::file;
}

// The opened and decoded payload, or none for content that does not open or read: such a message is
// dropped without a word, as the room may hold anything a broken or foreign device wrote.
template <class Payload>
std::optional<Payload> openPayload(const EncryptedPayload& sealed, const QByteArray& key) {
    try {
        return WireJson::decode<Payload>(RoomCrypto::openPayload(sealed, key));
    } catch (...) {
        return std::nullopt;
    }
}

Timestamp fromMilliseconds(qint64 milliseconds) {
    return Timestamp::fromSecondsSince1970(static_cast<double>(milliseconds) / 1000.0);
}

} // namespace

// A reset frame starts a fresh collection; later frames with reset false keep adding to it, since
// m_historyWasReset stays set until handleHistoryComplete. History that began without a reset
// gathers no ids.
void ClipboardSyncCoordinator::handleHistory(const QList<WireMessage>& messages, bool reset,
                                             const QStringList& deletedIDs, qsizetype droppedMessageCount,
                                             qint64 generation) {
    if (reset) {
        m_historySnapshotIDs.clear();
        m_historyWasReset = true;
        m_historySnapshotIncomplete = false;
        resetHistoryCursor();
    }
    if (m_historyWasReset) {
        // A message the frame could not read may be one the room still holds: a snapshot without it
        // would make the owner delete that clip.
        if (droppedMessageCount > 0)
            m_historySnapshotIncomplete = true;
        for (const WireMessage& message : messages) {
            if (!isClipKind(message.kind))
                continue;
            if (const std::optional<QUuid> id = parseUuidText(message.id))
                m_historySnapshotIDs.insert(*id);
        }
    }
    process(messages, generation);
    // Processing may have handed control to the owner, who may have restarted sync.
    if (!isCurrent(generation))
        return;
    // Deletions come after the messages, so an id found in both ends up deleted.
    for (const QString& deleted : deletedIDs) {
        if (const std::optional<QUuid> id = parseUuidText(deleted)) {
            m_remoteDeletedIDs.insert(*id);
            call(onRemoteDelete, *id);
        }
        // The raw text is passed on even when it is no UUID, as transfers are reported under
        // message.id unparsed.
        call(onIncomingTransferDelete, deleted);
    }
}

// A snapshot goes out only after a reset and with no dropped message. The cursor is recorded last,
// through recordRevision, so downloads still running hold it back.
void ClipboardSyncCoordinator::handleHistoryComplete(std::optional<qint64> cursor) {
    if (m_historyWasReset && !m_historySnapshotIncomplete)
        call(onHistorySnapshot, m_historySnapshotIDs);
    clearHistoryCollection();
    if (cursor)
        recordRevision(*cursor);
}

void ClipboardSyncCoordinator::handleRelayMessage(const WireMessage& message, qint64 generation) {
    process({message}, generation);
}

void ClipboardSyncCoordinator::handleRemoteDelete(const QString& id, std::optional<qint64> revision) {
    if (const std::optional<QUuid> clipID = parseUuidText(id)) {
        m_remoteDeletedIDs.insert(*clipID);
        call(onRemoteDelete, *clipID);
    }
    call(onIncomingTransferDelete, id);
    if (revision)
        recordRevision(*revision);
}

void ClipboardSyncCoordinator::process(const QList<WireMessage>& messages, qint64 generation) {
    if (!m_session)
        return;
    const qint64 now = Timestamp::now().millisecondsSince1970();
    for (const WireMessage& message : messages) {
        // The owner's callbacks may stop or restart sync; what is left belongs to the old session.
        if (!m_session || !isCurrent(generation))
            return;
        const bool heldByDownload = dispatch(message, generation, now);
        // Skipped messages, such as unreadable ones or this device's own clips, count as dealt
        // with and move the cursor too. A held file has already recorded its revision in
        // blockRevision.
        if (!heldByDownload && message.revision && m_session && isCurrent(generation))
            recordRevision(*message.revision);
    }
}

// Returns true only when a download was started. Each branch opens the payload before calling out,
// because key refers into m_session, which a callback may replace.
bool ClipboardSyncCoordinator::dispatch(const WireMessage& message, qint64 generation,
                                        qint64 nowMilliseconds) {
    Q_UNUSED(generation);
    const QByteArray& key = m_session->key;
    const Timestamp sent = fromMilliseconds(message.ts);
    if (message.kind == WireMessageKind::transferText) {
        if (const std::optional<TextPayload> payload = openPayload<TextPayload>(message.enc, key))
            call(onIncomingTransferText, message.id, sent, *payload, false);
        return false;
    }
    if (message.kind == WireMessageKind::transferFile) {
        const std::optional<FileMetadata> metadata = openPayload<FileMetadata>(message.enc, key);
        if (!metadata)
            return false;
        const std::optional<Timestamp> expiry =
            message.expiresAt ? std::optional(fromMilliseconds(*message.expiresAt)) : std::nullopt;
        // A missing file key counts as expired, as there is nothing to fetch by. The moment itself
        // is included: with expiresAt 5000 the file is expired at 5000, but not at 4999.
        const bool expired = message.expired == true || !message.fileKey ||
                             (message.expiresAt && *message.expiresAt <= nowMilliseconds);
        call(onIncomingTransferFile, message.id, sent, *metadata, message.fileKey, expiry, expired, false,
             std::optional<QUrl>(), *m_session);
        return false;
    }
    if (message.kind == WireMessageKind::file) {
        const std::optional<FileMetadata> metadata = openPayload<FileMetadata>(message.enc, key);
        // expiresAt is not consulted: a clip whose key the relay still grants is fetched.
        if (!metadata || metadata->from == m_deviceID || message.expired == true || !message.fileKey)
            return false;
        // Held before the download starts, so the cursor can never pass a file not yet fetched.
        blockRevision(message.revision);
        runDownload(message, *metadata, *message.fileKey, generation);
        return true;
    }
    // "text", and any kind this machine does not know, is a text clip.
    const std::optional<TextPayload> payload = openPayload<TextPayload>(message.enc, key);
    if (!payload || payload->from == m_deviceID)
        return false;
    call(onRemoteClip, remoteTextClip(message, *payload));
    return false;
}

// The message's own time is not used: both dates are the time of arrival. The remote state keeps
// the clip out of flushPending, which sends pending clips alone, so it is not echoed back to the
// room.
ClipboardClip ClipboardSyncCoordinator::remoteTextClip(const WireMessage& message,
                                                       const TextPayload& payload) const {
    ClipboardClip clip;
    clip.id = parseUuidText(message.id).value_or(QUuid::createUuid());
    clip.createdAt = Timestamp::now();
    clip.updatedAt = clip.createdAt;
    clip.kind = ClipboardClip::kindForText(payload.text);
    clip.text = payload.text;
    clip.sourceAppName = QString::fromLatin1(remoteSourceAppName);
    clip.sourceDevice = payload.deviceName.value_or(QString::fromLatin1(unnamedDevicePrefix) +
                                                    payload.from.left(unnamedDeviceIDLength));
    clip.fingerprint = ClipboardClip::fingerprintFor(clip.kind, clip.text, std::nullopt, std::nullopt);
    clip.isPinned = false;
    clip.syncState = ClipboardSyncState::remote;
    return clip;
}

QString ClipboardSyncCoordinator::senderName(const std::optional<QString>& deviceName, const QString& from) {
    return deviceName.value_or(QString::fromLatin1(unnamedDevicePrefix) + from.left(unnamedDeviceIDLength));
}

void ClipboardSyncCoordinator::clearHistoryCollection() {
    m_historySnapshotIDs.clear();
    m_historyWasReset = false;
    m_historySnapshotIncomplete = false;
}

// Revisions may come out of order: after 12, a 10 leaves the highest at 12.
void ClipboardSyncCoordinator::recordRevision(qint64 revision) {
    m_highestObservedRevision =
        m_highestObservedRevision ? std::max(*m_highestObservedRevision, revision) : revision;
    advanceHistoryCursor();
}

// Highest revision 12 with 9 and 11 held gives min(12, 8) = 8. Releasing 9 lets the cursor go to
// 10, then releasing 11 to 12. Outside a reset it does not move backwards, and an unchanged value
// is not reported.
void ClipboardSyncCoordinator::advanceHistoryCursor() {
    if (!m_highestObservedRevision)
        return;
    qint64 candidate = *m_highestObservedRevision;
    if (!m_blockedRevisionCounts.isEmpty())
        candidate = std::min(candidate, m_blockedRevisionCounts.firstKey() - 1);
    // A hold on revision 0 gives -1, which is not passed on as a cursor.
    if (candidate < 0)
        return;
    if (m_historyCursor && *m_historyCursor >= candidate)
        return;
    m_historyCursor = candidate;
    call(onCursorChange, candidate);
}

// Holds are dropped as well, so a download from before the reset may find no entry when it
// releases its revision; unblockRevision then just returns.
void ClipboardSyncCoordinator::resetHistoryCursor() {
    m_historyCursor.reset();
    m_highestObservedRevision.reset();
    m_blockedRevisionCounts.clear();
    call(onCursorReset);
}

void ClipboardSyncCoordinator::blockRevision(std::optional<qint64> revision) {
    if (!revision)
        return;
    // Counted before recordRevision runs; the other way round the cursor could move onto this very
    // revision. A count is kept because one revision can be held more than once.
    ++m_blockedRevisionCounts[*revision];
    recordRevision(*revision);
}

void ClipboardSyncCoordinator::unblockRevision(std::optional<qint64> revision) {
    if (!revision)
        return;
    const auto held = m_blockedRevisionCounts.find(*revision);
    if (held == m_blockedRevisionCounts.end())
        return;
    // With two holds on a revision, the first release leaves one and the cursor stays; the second
    // removes the entry.
    if (--held.value() <= 0)
        m_blockedRevisionCounts.erase(held);
    advanceHistoryCursor();
}
