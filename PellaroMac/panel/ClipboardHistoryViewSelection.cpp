/*
 * Keeps the list of shown clips in step with the tab, the query and the model, and turns keys and
 * notifications into moves, tab changes and pastes. A new query or tab is stored first, then
 * refreshList rebuilds m_filteredClips, then selectFirst picks from it; each step reads what the
 * one before wrote. A change of the model's clips rebuilds the list but leaves the selection, so
 * the selected id may name a clip that is not listed. Code that needs a place in the list
 * therefore asks selectedPosition afresh and copes with none.
 */
#include "panel/ClipboardHistoryView.h"

#include "ClipboardAppModel.h"
#include "panel/ClipboardCardStrip.h"
#include "panel/PanelFilterTab.h"
#include "panel/PanelSearchField.h"
#include "shell/ShellNotifications.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>

// Filter, search and selection.

bool ClipboardHistoryView::matches(const ClipboardClip& clip) const {
    return m_searchIndex.matches(clip, m_selectedFilter, ClipSearchIndex::searchKey(m_query));
}

void ClipboardHistoryView::modelClipsChanged() {
    if (!m_model)
        return;
    const QList<ClipboardClip>& clips = m_model->clips();
    // The index takes in the new clips before refreshList filters through it.
    m_searchIndex.update(clips);
    m_previews.retain(clips);
    // The selection stays as it is, even when its clip has left the list.
    refreshList();
}

void ClipboardHistoryView::refreshList() {
    // With the model gone the list becomes empty, so no stale cards stay on the strip.
    m_filteredClips = m_model ? m_searchIndex.filtered(m_model->clips(), m_selectedFilter, m_query)
                              : QList<ClipboardClip>();
    m_strip->setClips(m_filteredClips);
    refreshEmptyState();
}

void ClipboardHistoryView::setQuery(const QString& query) {
    // Changes only the field; m_query and the list follow in queryEdited.
    m_searchField->lineEdit()->setText(query);
}

void ClipboardHistoryView::queryEdited(const QString& text) {
    // The same text again must not throw the selection back to the first card.
    if (text == m_query)
        return;
    m_query = text;
    refreshList();
    selectFirst();
}

void ClipboardHistoryView::selectFilter(ClipboardHistoryFilter filter) {
    if (filter == m_selectedFilter)
        return;
    m_selectedFilter = filter;
    for (PanelFilterTab* tab : m_tabs)
        tab->setSelected(tab->filter() == filter);
    refreshList();
    selectFirst();
}

void ClipboardHistoryView::selectFirst() {
    setSelectedID(m_filteredClips.isEmpty() ? std::nullopt
                                            : std::optional<QUuid>(m_filteredClips.first().id));
}

void ClipboardHistoryView::setSelectedID(const std::optional<QUuid>& id) {
    // The id is stored unchecked, listed or not; selectedPosition sorts that out when it is used.
    m_selectedID = id;
    m_strip->setSelectedID(id);
}

std::optional<qsizetype> ClipboardHistoryView::selectedPosition() const {
    if (!m_selectedID)
        return std::nullopt;
    const auto found = std::find_if(m_filteredClips.cbegin(), m_filteredClips.cend(),
                                    [&](const ClipboardClip& clip) { return clip.id == *m_selectedID; });
    if (found == m_filteredClips.cend())
        return std::nullopt;
    return found - m_filteredClips.cbegin();
}

void ClipboardHistoryView::moveSelection(MoveDirection direction) {
    // Up and down have no effect. The empty check also protects the indexing below, where size() -
    // 1 would be -1.
    if (m_filteredClips.isEmpty() || direction == MoveDirection::up || direction == MoveDirection::down)
        return;
    // No selection, or one that names no listed card, counts as the first card.
    qsizetype position = selectedPosition().value_or(0);
    // The ends stop the move, with no wrapping. Of three cards, right from 2 gives min(3, 2) = 2
    // and left from 0 gives max(-1, 0) = 0. With nothing selected, right lands on 1, the second
    // card.
    if (direction == MoveDirection::left)
        position = std::max<qsizetype>(position - 1, 0);
    else
        position = std::min<qsizetype>(position + 1, m_filteredClips.size() - 1);
    setSelectedID(m_filteredClips[position].id);
}

void ClipboardHistoryView::pasteSelection() {
    const std::optional<qsizetype> position = selectedPosition();
    if (!position)
        return;
    // A copy: the paste may change the model's list, and with it this one.
    const ClipboardClip clip = m_filteredClips[*position];
    paste(clip);
}

// Keys and notifications.

void ClipboardHistoryView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        moveSelection(MoveDirection::left);
        break;
    case Qt::Key_Right:
        moveSelection(MoveDirection::right);
        break;
    case Qt::Key_Up:
        moveSelection(MoveDirection::up);
        break;
    case Qt::Key_Down:
        moveSelection(MoveDirection::down);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Taken in every case, so Return never reaches anything behind the panel.
        pasteSelection();
        break;
    case Qt::Key_Escape:
        NotificationCenter::defaultCenter()->post(NotificationName::hideHistory);
        break;
    default:
        // Other keys go to the base class and return here, so they skip the accept below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ClipboardHistoryView::observeNotifications() {
    NotificationCenter* center = NotificationCenter::defaultCenter();
    m_observers.push_back(center->addObserver(NotificationName::pasteIndex, this,
                                              [this](const QVariant& object) { pasteIndex(object); }));
    m_observers.push_back(center->addObserver(NotificationName::selectFilterIndex, this,
                                              [this](const QVariant& object) { selectFilterIndex(object); }));
}

std::optional<int> ClipboardHistoryView::integerObject(const QVariant& object) {
    // Checked by type because toLongLong would also convert a string such as "3"; anything but
    // these integer types gives none.
    switch (object.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const qlonglong value = object.toLongLong(&ok);
        // The range is checked before the cast: 2147483648, one past the largest int, gives none
        // instead of wrapping.
        if (!ok || value < 0 || value > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(value);
    }
    default:
        return std::nullopt;
    }
}

void ClipboardHistoryView::pasteIndex(const QVariant& object) {
    const std::optional<int> index = integerObject(object);
    // Counts from zero, and integerObject has already refused negatives, so only the upper end is
    // left to check: with five clips, 4 is the last one accepted.
    if (!index || *index >= m_filteredClips.size())
        return;
    // Copied for the same reason as in pasteSelection. The selection itself is not moved.
    const ClipboardClip clip = m_filteredClips[*index];
    paste(clip);
}

void ClipboardHistoryView::selectFilterIndex(const QVariant& object) {
    const std::optional<int> index = integerObject(object);
    if (!index)
        return;
    // An index that gives no filter leaves the current tab as it is.
    if (const std::optional<ClipboardHistoryFilter> filter = ClipboardHistoryFilters::fromIndex(*index))
        selectFilter(*filter);
}
