#include "panel/ClipSearchIndex.h"

#include <QSet>

QString ClipSearchIndex::searchKey(const QString& query) {
    return query.trimmed().toCaseFolded();
}

QString ClipSearchIndex::foldedSearchText(const ClipboardClip& clip) {
    return clip.searchText().toCaseFolded();
}

void ClipSearchIndex::update(const QList<ClipboardClip>& clips) {
    QSet<QUuid> listed;
    listed.reserve(clips.size());
    for (const ClipboardClip& clip : clips) {
        listed.insert(clip.id);
        auto existing = m_foldedTexts.constFind(clip.id);
        if (existing != m_foldedTexts.constEnd() && existing->fingerprint == clip.fingerprint)
            continue;
        m_foldedTexts.insert(clip.id, Entry{clip.fingerprint, foldedSearchText(clip)});
    }
    for (auto it = m_foldedTexts.begin(); it != m_foldedTexts.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_foldedTexts.erase(it);
    }
}

bool ClipSearchIndex::matches(const ClipboardClip& clip, ClipboardHistoryFilter filter,
                              const QString& searchKey) const {
    if (!ClipboardHistoryFilters::passes(filter, clip))
        return false;
    if (searchKey.isEmpty())
        return true;
    const auto entry = m_foldedTexts.constFind(clip.id);
    if (entry != m_foldedTexts.constEnd() && entry->fingerprint == clip.fingerprint)
        return entry->foldedText.contains(searchKey, Qt::CaseSensitive);
    return foldedSearchText(clip).contains(searchKey, Qt::CaseSensitive);
}

QList<ClipboardClip> ClipSearchIndex::filtered(const QList<ClipboardClip>& clips,
                                               ClipboardHistoryFilter filter, const QString& query) const {
    const QString key = searchKey(query);
    QList<ClipboardClip> result;
    for (const ClipboardClip& clip : clips) {
        if (matches(clip, filter, key))
            result.append(clip);
    }
    return result;
}
