#include "ClipboardAppModel.h"

#include "history/ClipboardHistoryStore.h"
#include "history/ClipboardMonitor.h"
#include "lan/MacLocalServer.h"
#include "platform/Keychain.h"
#include "platform/UuidText.h"
#include "relay/RoomConnectionError.h"
#include "relay/SyncCode.h"
#include "transfer/MacTransferStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>

namespace {

constexpr char kContext[] = "ClipboardAppModel";

QString syncCodeAccount() {
    return QString::fromLatin1(Keychain::syncCodeAccount);
}

// The transfer store's four handlers: each forwards to the coordinator while the model exists.

QCoro::Task<bool> sendTransferTextThrough(QPointer<ClipboardAppModel> model, QString id, QString text) {
    if (!model)
        throw RoomConnectionError::disconnected();
    co_return co_await model->sync().sendTransferText(std::move(id), std::move(text));
}

QCoro::Task<MacTransferStore::SentFile> sendTransferFileThrough(QPointer<ClipboardAppModel> model, QString id,
                                                                QUrl fileURL, QString name, QString mime,
                                                                qint64 size) {
    if (!model)
        throw RoomConnectionError::disconnected();
    const ClipboardSyncCoordinator::SentTransferFile sent = co_await model->sync().sendTransferFile(
        std::move(id), std::move(fileURL), std::move(name), std::move(mime), size);
    co_return MacTransferStore::SentFile{sent.fileKey, sent.viaLAN};
}

QCoro::Task<> deleteTransferMessageThrough(QPointer<ClipboardAppModel> model, QString id) {
    if (model)
        co_await model->sync().deleteTransferMessage(std::move(id));
}

QCoro::Task<QByteArray> downloadTransferFileThrough(QPointer<ClipboardAppModel> model, QString fileKey,
                                                    FileMetadata metadata) {
    if (!model)
        throw RoomConnectionError::disconnected();
    co_return co_await model->sync().downloadTransferFile(std::move(fileKey), std::move(metadata));
}

} // namespace

QString ClipboardAppModel::syncCodeNotSavedText() {
    return QCoreApplication::translate(kContext, "The sync code could not be saved in the keyring.");
}

QString ClipboardAppModel::syncCodeNotRemovedText() {
    return QCoreApplication::translate(kContext, "The sync code could not be removed from the keyring.");
}

// The sync code.

std::optional<QUrl> ClipboardAppModel::pairingURL() const {
    if (m_syncCode.isEmpty() || !normalizeSyncCode(m_syncCode))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("pellaro"));
    url.setHost(QStringLiteral("vault"));
    url.setFragment(m_syncCode);
    return url;
}

bool ClipboardAppModel::hasLegacySyncCode() const {
    return !m_syncCode.isEmpty() && !normalizeSyncCode(m_syncCode);
}

void ClipboardAppModel::applySyncCode() {
    const QString oldCode = readStoredSyncCode();
    const QString newCode = normalizeSyncCode(m_syncCode).value_or(m_syncCode.trimmed());

    // The keyring's copy is what the next start uses: when it cannot follow, nothing else may either,
    // or that start would silently return to the old room or lose the pairing.
    const bool stored = newCode.isEmpty() ? deleteKeychainItem(syncCodeAccount())
                                          : saveKeychainString(newCode, syncCodeAccount());
    if (!stored) {
        setSyncCode(oldCode);
        showError(newCode.isEmpty() ? syncCodeNotRemovedText() : syncCodeNotSavedText());
        return;
    }
    setSyncCode(newCode);

    const bool changed = newCode != oldCode;
    if (changed) {
        m_defaults.remove(cloudHistoryCursorKey);
        if (!newCode.isEmpty()) {
            // Clips this machine sent to or received in the old room are kept, and with sync on every
            // clip of its own goes to the new room. A failure here still restarts sync below.
            if (attempt([this] {
                    if (m_cloudSyncEnabled)
                        m_history->markNonRemotePending();
                    markForNewRoom();
                }))
                reloadClips();
        }
    }

    if (m_cloudSyncEnabled)
        startSync(newCode, storedHistoryCursor());
}

void ClipboardAppModel::setCloudSyncEnabled(bool enabled) {
    if (enabled == m_cloudSyncEnabled)
        return;

    if (!enabled) {
        publish(m_cloudSyncEnabled, false, &ClipboardAppModel::cloudSyncEnabledChanged);
        m_defaults.setBool(cloudSyncEnabledKey, false);
        stopSync();
        if (attempt([this] { m_history->markPendingLocalOnly(); }))
            reloadClips();
        return;
    }

    bool generatedCode = false;
    if (m_syncCode.isEmpty()) {
        // A code that the keyring does not keep would pair this machine for this run only.
        const QString code = generateSyncCode();
        if (!saveKeychainString(code, syncCodeAccount())) {
            showError(syncCodeNotSavedText());
            return;
        }
        setSyncCode(code);
        m_defaults.remove(cloudHistoryCursorKey);
        generatedCode = true;
    }

    publish(m_cloudSyncEnabled, true, &ClipboardAppModel::cloudSyncEnabledChanged);
    m_defaults.setBool(cloudSyncEnabledKey, true);
    if (!attempt([&] {
            m_history->markLocalOnlyPending();
            if (generatedCode)
                markForNewRoom();
        }))
        return;
    reloadClips();
    startSync(m_syncCode, storedHistoryCursor());
}

void ClipboardAppModel::markForNewRoom() {
    m_history->markForNewRoom(m_cloudSyncEnabled ? ClipboardSyncState::pending
                                                 : ClipboardSyncState::localOnly);
}

std::optional<qint64> ClipboardAppModel::storedHistoryCursor() const {
    return m_defaults.integerValue(cloudHistoryCursorKey);
}

void ClipboardAppModel::startSync(const QString& code, std::optional<qint64> cursor) {
    // Started, not awaited: its first steps (ending the old room's run) are done when it returns, so
    // no report of the old room follows. The task runs on by itself.
    m_sync->start(code, cursor);
}

void ClipboardAppModel::stopSync() {
    m_sync->stop();
}

void ClipboardAppModel::enqueueForSync(const ClipboardClip& clip) {
    m_sync->enqueue(clip);
}

void ClipboardAppModel::broadcastDeletionToLAN(const QUuid& id) {
    if (m_sync->lanClientCount() > 0)
        m_sync->localServer().broadcastDelete(uuidText(id));
}

void ClipboardAppModel::requestSyncFlush() {
    if (m_sync->remoteCloudPeerCount() > 0)
        m_sync->requestFlush();
}

// The reports and providers of the sync coordinator and the transfer store. Each holds the model
// weakly and does nothing, or gives nothing, once it is gone.
void ClipboardAppModel::wireSyncCallbacks() {
    QPointer<ClipboardAppModel> weakSelf(this);
    ClipboardSyncCoordinator& sync = *m_sync;
    // The flush reads the ids of the clips to send, then each clip at its turn.
    sync.pendingClips = [weakSelf]() -> QList<QUuid> {
        return weakSelf ? weakSelf->m_history->pendingClipIDs() : QList<QUuid>();
    };
    sync.recentClipsProvider = [weakSelf]() -> QList<ClipboardClip> {
        return weakSelf
                   ? weakSelf->m_clips.first(std::min<qsizetype>(weakSelf->m_clips.size(), lanHistoryLimit))
                   : QList<ClipboardClip>();
    };
    sync.clipByIDProvider = [weakSelf](QUuid id) -> std::optional<ClipboardClip> {
        if (!weakSelf)
            return std::nullopt;
        for (const ClipboardClip& clip : std::as_const(weakSelf->m_clips)) {
            if (clip.id == id)
                return clip;
        }
        return weakSelf->m_history->clip(id);
    };
    sync.pendingDeletions = [weakSelf]() -> QList<QUuid> {
        return weakSelf ? weakSelf->m_history->pendingDeletionIDs() : QList<QUuid>();
    };
    sync.onStatusChange = [weakSelf](ClipboardSyncCoordinator::Status status) {
        if (weakSelf)
            weakSelf->setSyncStatus(status);
    };
    sync.onLocalServerInfoChange = [weakSelf](ClipboardSyncCoordinator::LocalServerInfo info) {
        if (weakSelf)
            weakSelf->setLocalServerInfo(std::move(info));
    };
    sync.onClipSynced = [weakSelf](QUuid id) {
        if (weakSelf)
            weakSelf->handleClipSynced(id);
    };
    sync.onRemoteClip = [weakSelf](ClipboardClip clip) {
        if (weakSelf)
            weakSelf->handleRemoteClip(clip);
    };
    sync.onDeletionSynced = [weakSelf](QUuid id) {
        if (weakSelf)
            weakSelf->handleDeletionSynced(id);
    };
    sync.onRemoteDelete = [weakSelf](QUuid id) {
        if (weakSelf)
            weakSelf->handleRemoteDelete(id);
    };
    sync.onHistorySnapshot = [weakSelf](QSet<QUuid> ids) {
        if (weakSelf)
            weakSelf->handleHistorySnapshot(ids);
    };
    // The cursor belongs to the settings, not to the model: these two hold nothing.
    sync.onCursorChange = [](qint64 cursor) {
        UserDefaults::standard().setInteger(cloudHistoryCursorKey, cursor);
    };
    sync.onCursorReset = [] { UserDefaults::standard().remove(cloudHistoryCursorKey); };
    sync.onClipRejected = [weakSelf](QUuid id, QString reason) {
        if (weakSelf)
            weakSelf->handleClipRejected(id, reason);
    };
    sync.onActionableError = [weakSelf](QString text) {
        if (weakSelf)
            weakSelf->showError(text);
    };
    sync.transferHistoryProvider = [weakSelf](RoomSession session) -> QList<WireMessage> {
        return weakSelf ? weakSelf->m_transfer->historyWireMessages(session) : QList<WireMessage>();
    };
    sync.transferFileDataProvider = [weakSelf](QString key,
                                               RoomSession session) -> std::optional<QByteArray> {
        return weakSelf ? weakSelf->m_transfer->encryptedFileData(key, session) : std::nullopt;
    };
    sync.onIncomingTransferText = [weakSelf](QString id, Timestamp date, TextPayload payload, bool viaLAN) {
        if (weakSelf)
            weakSelf->m_transfer->receiveIncomingText(id, date, payload, viaLAN);
    };
    sync.onIncomingTransferFile = [weakSelf](QString id, Timestamp date, FileMetadata metadata,
                                             std::optional<QString> fileKey,
                                             std::optional<Timestamp> expiresAt, bool isExpired, bool viaLAN,
                                             std::optional<QUrl> stagedFileURL, RoomSession session) {
        if (weakSelf)
            weakSelf->m_transfer->receiveIncomingFile(id, date, metadata, fileKey, expiresAt, isExpired,
                                                      viaLAN, stagedFileURL, session);
    };
    sync.onIncomingTransferDelete = [weakSelf](QString id) {
        if (weakSelf)
            weakSelf->m_transfer->removeMessage(id);
    };

    // Not coroutines themselves, as their captures would die at the first suspension: each hands the
    // weak model and its arguments, by value, to a coroutine that holds them.
    MacTransferStore& transfer = *m_transfer;
    transfer.sendTextHandler = [weakSelf](QString id, QString text) {
        return sendTransferTextThrough(weakSelf, std::move(id), std::move(text));
    };
    transfer.sendFileHandler = [weakSelf](QString id, QUrl fileURL, QString name, QString mime, qint64 size) {
        return sendTransferFileThrough(weakSelf, std::move(id), std::move(fileURL), std::move(name),
                                       std::move(mime), size);
    };
    transfer.deleteMessageHandler = [weakSelf](QString id) {
        return deleteTransferMessageThrough(weakSelf, std::move(id));
    };
    transfer.downloadCloudFileHandler = [weakSelf](QString fileKey, FileMetadata metadata) {
        return downloadTransferFileThrough(weakSelf, std::move(fileKey), std::move(metadata));
    };
}

// Events of the sync coordinator.

void ClipboardAppModel::handleRemoteClip(const ClipboardClip& clip) {
    if (!m_cloudSyncEnabled)
        return;
    // A clip this machine deleted, or content it already holds in any state, is not taken again.
    bool known = false;
    if (!attempt([&] {
            known = m_history->hasTombstone(clip.id) || m_history->clipWithFingerprint(clip.fingerprint);
        }))
        return;
    if (known || !attempt([&] { m_history->save(clip); }))
        return;
    reloadClips();
    if (m_automaticallyCopyRemote)
        m_monitor->write(clip);
}

void ClipboardAppModel::handleClipSynced(const QUuid& id) {
    if (!m_cloudSyncEnabled)
        return;
    if (attempt([&] { m_history->updateSyncState(id, ClipboardSyncState::synced); }))
        reloadClips();
}

void ClipboardAppModel::handleDeletionSynced(const QUuid& id) {
    // Tombstones are not in the list, and one left behind is only sent once more.
    try {
        m_history->removeTombstone(id);
    } catch (const ClipboardHistoryStoreError&) {
    }
}

void ClipboardAppModel::handleRemoteDelete(const QUuid& id) {
    if (!m_cloudSyncEnabled)
        return;
    if (attempt([&] { m_history->removeClip(id); }))
        reloadClips();
}

void ClipboardAppModel::handleHistorySnapshot(const QSet<QUuid>& ids) {
    if (!m_cloudSyncEnabled)
        return;
    if (attempt([&] { m_history->removeSyncedClips(ids); }))
        reloadClips();
}

void ClipboardAppModel::handleClipRejected(const QUuid& id, const QString& reason) {
    if (!attempt([&] { m_history->updateSyncState(id, ClipboardSyncState::localOnly); }))
        return;
    reloadClips();
    showError(reason);
}
