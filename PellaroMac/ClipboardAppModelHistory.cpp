#include "ClipboardAppModel.h"

#include "history/ClipboardHistoryStore.h"

#include <QDateTime>
#include <QSet>
#include <QTimer>

void ClipboardAppModel::reloadClips() {
    QList<ClipboardClip> clips;
    if (attempt([&] { clips = m_history->recentClips(QString(), clipListLimit); }))
        setClips(std::move(clips));
}

void ClipboardAppModel::handleCapturedClip(const ClipboardClip& captured) {
    ClipboardClip clip = captured;
    clip.syncState = m_cloudSyncEnabled ? ClipboardSyncState::pending : ClipboardSyncState::localOnly;

    // A copy of content already in the history takes the place of the older row, keeping its pin, in
    // one transaction: a failed save leaves the older clip where it was. The older row goes as a
    // deletion does, so phones get a deletion and the new clip rather than the content twice.
    std::optional<QUuid> replaced;
    const bool stored = attempt([&] {
        const std::optional<ClipboardClip> duplicate = m_history->clipWithFingerprint(clip.fingerprint);
        if (!duplicate) {
            m_history->save(clip);
            return;
        }
        clip.isPinned = duplicate->isPinned;
        m_history->replaceClip(duplicate->id, clip);
        replaced = duplicate->id;
    });
    if (!stored)
        return;
    reloadClips();
    startPrune(false);
    if (!m_cloudSyncEnabled)
        return;
    if (replaced)
        broadcastDeletionToLAN(*replaced);
    enqueueForSync(clip);
}

void ClipboardAppModel::togglePin(const ClipboardClip& clip) {
    ClipboardClip pinned = clip;
    pinned.isPinned = !clip.isPinned;
    pinned.updatedAt = Timestamp::now();
    if (attempt([&] { m_history->save(pinned); }))
        reloadClips();
}

void ClipboardAppModel::deleteClip(const ClipboardClip& clip) {
    // Only clips the room has seen need a tombstone to be deleted there too.
    const bool roomHasIt =
        clip.syncState == ClipboardSyncState::synced || clip.syncState == ClipboardSyncState::remote;
    const bool deleted = attempt([&] {
        if (roomHasIt)
            m_history->deleteClip(clip.id);
        else
            m_history->removeClip(clip.id);
    });
    if (!deleted)
        return;
    reloadClips();
    if (!m_cloudSyncEnabled)
        return;
    broadcastDeletionToLAN(clip.id);
    requestSyncFlush();
}

void ClipboardAppModel::pruneHistory() {
    startPrune(true);
}

void ClipboardAppModel::startPrune(bool reloadWhenNothingRemoved) {
    m_pruneReloadsAlways = m_pruneReloadsAlways || reloadWhenNothingRemoved;
    // A prune under way takes the current limits at its next step.
    if (m_pruneInProgress)
        return;
    m_prunedRows = 0;
    m_prunedListedClip = false;
    pruneStep();
}

void ClipboardAppModel::pruneStep() {
    m_pruneInProgress = false;
    std::optional<Timestamp> cutOff;
    // Calendar days in local time: a day with a clock change is still one day. Zero keeps clips for
    // ever; so does a negative count from a hand-edited settings file, whose cut-off would lie in the
    // future and take every unpinned clip with it.
    if (m_retentionDays > 0)
        cutOff = Timestamp::fromDateTime(QDateTime::currentDateTime().addDays(-m_retentionDays));
    qsizetype removed = 0;
    QSet<QUuid> removedIDs;
    if (!attempt([&] {
            removed = m_history->prune(cutOff, m_maximumHistoryCount, pruneBatchRows, &removedIDs);
        })) {
        m_pruneReloadsAlways = false;
        m_prunedListedClip = false;
        return;
    }
    m_prunedRows += removed;
    // The list is the newest rows: removing rows it does not hold leaves it as it is.
    for (const ClipboardClip& clip : std::as_const(m_clips)) {
        if (removedIDs.contains(clip.id)) {
            m_prunedListedClip = true;
            break;
        }
    }
    if (removed >= pruneBatchRows) {
        // A backlog (a lowered limit, a long time away) goes in steps, the event loop turning between
        // them; the list reloads once, at the end.
        m_pruneInProgress = true;
        QTimer::singleShot(0, this, [this] { pruneStep(); });
        return;
    }
    // After a capture the list was loaded just before. A full list is exactly the first rows of its
    // order, so removing rows it does not hold leaves it as it is; a shorter one may have skipped
    // unreadable rows whose removal lets others in.
    const bool reload =
        m_pruneReloadsAlways || m_prunedListedClip || (m_prunedRows > 0 && m_clips.size() < clipListLimit);
    m_pruneReloadsAlways = false;
    m_prunedListedClip = false;
    if (reload)
        reloadClips();
}
