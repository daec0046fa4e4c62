#pragma once

#include "history/ClipboardClip.h"
#include "panel/ClipboardHistoryFilter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// Filters and searches the history panel's list. A clip's search text is case-folded when a search
// first needs it and kept while the search goes on and the clip is listed, so a keystroke costs one
// pass of plain substring searches; without a query no folded copy is kept at all.
class ClipSearchIndex final {
public:
    // The query as it is compared: trimmed of white space and line breaks at both ends, case-folded.
    static QString searchKey(const QString& query);

    // Drops the folded texts of clips no longer listed.
    void update(const QList<ClipboardClip>& clips);
    // The filter test, then (for a non-empty key) whether the clip's search text contains the key,
    // compared without regard to case.
    bool matches(const ClipboardClip& clip, ClipboardHistoryFilter filter, const QString& searchKey) const;
    // The clips that match, in the list's order. An empty query lets go of every folded text.
    QList<ClipboardClip> filtered(const QList<ClipboardClip>& clips, ClipboardHistoryFilter filter,
                                  const QString& query) const;

    qsizetype indexedCount() const { return m_foldedTexts.size(); }

private:
    struct Entry {
        // Clips of one id keep their content; the fingerprint guards against a reused id all the same.
        QString fingerprint;
        QString foldedText;
    };
    static QString fold(const QString& text);
    static QString foldedSearchText(const ClipboardClip& clip);

    mutable QHash<QUuid, Entry> m_foldedTexts;
};
