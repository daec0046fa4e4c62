#include "panel/ClipSearchIndex.h"

#include <QSet>

QString ClipSearchIndex::fold(const QString& text) {
    // Most texts are ASCII, where folding is lowering A-Z: one pass, no lookup per character. Any
    // other character goes to Qt's folding (which turns the Kelvin sign into "k", "É" into "é").
    const auto* characters = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype length = text.size();
    for (qsizetype index = 0; index < length; ++index) {
        if (characters[index] >= 0x80)
            return text.toCaseFolded();
    }
    QString folded(length, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(folded.data());
    for (qsizetype index = 0; index < length; ++index) {
        const char16_t c = characters[index];
        out[index] = (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
    }
    return folded;
}

QString ClipSearchIndex::searchKey(const QString& query) {
    return fold(query.trimmed());
}

QString ClipSearchIndex::foldedSearchText(const ClipboardClip& clip) {
    return fold(clip.searchText());
}

void ClipSearchIndex::update(const QList<ClipboardClip>& clips) {
    // Nothing is folded here: folding waits for a search. Only clips that left the list are let go.
    if (m_foldedTexts.isEmpty())
        return;
    QSet<QUuid> listed;
    listed.reserve(clips.size());
    for (const ClipboardClip& clip : clips)
        listed.insert(clip.id);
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
    auto entry = m_foldedTexts.find(clip.id);
    // Clips of one id keep their content; the fingerprint guards against a reused id all the same.
    if (entry == m_foldedTexts.end() || entry->fingerprint != clip.fingerprint)
        entry = m_foldedTexts.insert(clip.id, Entry{clip.fingerprint, foldedSearchText(clip)});
    return entry->foldedText.contains(searchKey, Qt::CaseSensitive);
}

QList<ClipboardClip> ClipSearchIndex::filtered(const QList<ClipboardClip>& clips,
                                               ClipboardHistoryFilter filter, const QString& query) const {
    const QString key = searchKey(query);
    // The folded copy of every text lives only while a search does.
    if (key.isEmpty())
        m_foldedTexts.clear();
    QList<ClipboardClip> result;
    for (const ClipboardClip& clip : clips) {
        if (matches(clip, filter, key))
            result.append(clip);
    }
    return result;
}
