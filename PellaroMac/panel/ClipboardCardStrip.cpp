/*
 * Shows the clips as a scrolling row of cards while keeping widgets only for those in or near
 * view. A new list, a resize and each change of the scroll bar's value lead to buildVisibleCards,
 * which drops the cards out of range and makes the missing ones. Cards are stored by list index,
 * so they must be cleared when the list changes. Selecting a clip animates the scroll bar, and the
 * value changes along the way build the cards that come into view.
 */
#include "panel/ClipboardCardStrip.h"

#include "panel/ClipboardCard.h"

#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

namespace {

// The distance from one card's left edge to the next. Positions, the content width and the range
// of built cards all rest on it.
constexpr int kCardStride = ClipboardCard::cardWidth + ClipboardCardStrip::cardSpacing;
// Cards kept built beyond each edge of the visible part, so a short scroll shows no gap.
constexpr int kBuiltBeyondEdge = 2;
constexpr int kTimeRefreshMilliseconds = 1000;

} // namespace

ClipboardCardStrip::ClipboardCardStrip(ClipPreviewCache* previews, QWidget* parent)
    : QScrollArea(parent), m_previews(previews), m_content(new QWidget), m_timeTimer(new QTimer(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // layOutContent alone sets the content's size; a resizable widget would be sized by the scroll
    // area instead.
    setWidgetResizable(false);
    setFocusPolicy(Qt::NoFocus);
    // The panel's glass shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    setWidget(m_content);
    layOutContent();
    // Wheel, animation and range changes all end in a new scroll bar value, so this one connection
    // covers them all.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleCards(); });
    m_timeTimer->setInterval(kTimeRefreshMilliseconds);
    connect(m_timeTimer, &QTimer::timeout, this, [this] { refreshTimes(); });
    // The timer runs only while the strip is on screen (showEvent, hideEvent).
}

void ClipboardCardStrip::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // The times may have aged while hidden.
    refreshTimes();
    m_timeTimer->start();
}

void ClipboardCardStrip::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    m_timeTimer->stop();
}

ClipboardCardStrip::~ClipboardCardStrip() = default;

bool ClipboardCardStrip::isRefreshingTimes() const {
    return m_timeTimer->isActive();
}

QRect ClipboardCardStrip::cardGeometry(int index) {
    // The widget is larger than the card it paints by the margins around it. They are subtracted
    // here so that the card itself, not its widget, starts at the padding: card 0 at x 16, each
    // next one a stride further.
    return QRect(paddingLeft + index * kCardStride - ClipboardCard::horizontalMargin,
                 paddingTop - ClipboardCard::topMargin,
                 ClipboardCard::cardWidth + 2 * ClipboardCard::horizontalMargin,
                 ClipboardCard::topMargin + ClipboardCard::cardHeight + ClipboardCard::bottomMargin);
}

int ClipboardCardStrip::centredScrollValue(int index) const {
    const int centre = paddingLeft + index * kCardStride + ClipboardCard::cardWidth / 2;
    const int value = centre - viewport()->width() / 2;
    // The first and last cards cannot be centred without scrolling past the ends, so the value
    // stops at the scroll bar's limits.
    return std::clamp(value, horizontalScrollBar()->minimum(), horizontalScrollBar()->maximum());
}

void ClipboardCardStrip::setClips(const QList<ClipboardClip>& clips) {
    m_clips = clips;
    // Old cards go before the content is resized. The resize can move the scroll bar and so run
    // buildVisibleCards, which would keep an old card wherever its index is still in range.
    clearCards();
    layOutContent();
    buildVisibleCards();
}

void ClipboardCardStrip::setSelectedID(const std::optional<QUuid>& id) {
    // Selecting the same clip again does nothing, so it does not scroll back to a card the user
    // has scrolled away from.
    if (id == m_selectedID)
        return;
    m_selectedID = id;
    // Only built cards need telling; the others read m_selectedID when makeCard creates them. An
    // id that is not in the list is still kept, but causes no scrolling.
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        it.value()->setSelected(id && it.value()->clip().id == *id);
    if (!id)
        return;
    const auto found = std::find_if(m_clips.cbegin(), m_clips.cend(),
                                    [&](const ClipboardClip& clip) { return clip.id == *id; });
    if (found == m_clips.cend())
        return;
    const int target = centredScrollValue(static_cast<int>(found - m_clips.cbegin()));
    // Two animations must not drive the same scroll bar. Stopping the old one also deletes it, and
    // the new one starts from the current position, so a change in mid-scroll does not jump.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    auto* animation = new QPropertyAnimation(horizontalScrollBar(), "value", this);
    animation->setDuration(scrollAnimationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(horizontalScrollBar()->value());
    animation->setEndValue(target);
    m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QList<ClipboardCard*> ClipboardCardStrip::builtCards() const {
    // A QHash keeps no order, so the indexes are sorted to give the cards in list order.
    QList<int> indexes = m_cards.keys();
    std::sort(indexes.begin(), indexes.end());
    QList<ClipboardCard*> cards;
    for (int index : indexes)
        cards.append(m_cards.value(index));
    return cards;
}

ClipboardCard* ClipboardCardStrip::builtCard(const QUuid& id) const {
    for (ClipboardCard* card : m_cards) {
        if (card->clip().id == id)
            return card;
    }
    return nullptr;
}

void ClipboardCardStrip::layOutContent() {
    const int count = static_cast<int>(m_clips.size());
    // n cards have n - 1 gaps, hence the one spacing taken off. For an empty list that gives -11,
    // which max turns into 0.
    const int width = paddingLeft + paddingRight + std::max(0, count * kCardStride - cardSpacing);
    const int height = paddingTop + ClipboardCard::cardHeight + paddingBottom;
    m_content->resize(std::max(width, viewport()->width()), height);
}

void ClipboardCardStrip::buildVisibleCards() {
    if (m_clips.isEmpty())
        return;
    const int left = horizontalScrollBar()->value();
    const int right = left + viewport()->width();
    const int last = static_cast<int>(m_clips.size()) - 1;
    // Whole strides scrolled past, less two spare cards: scrolled three strides beyond the
    // padding, the range starts at card 1. Near the left end the result falls below zero and is
    // clamped to 0.
    const int first = std::clamp((left - paddingLeft) / kCardStride - kBuiltBeyondEdge, 0, last);
    const int end = std::clamp((right - paddingLeft) / kCardStride + kBuiltBeyondEdge, 0, last);
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (it.key() < first || it.key() > end) {
            it.value()->deleteLater();
            it.value()->hide();
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = first; index <= end; ++index) {
        if (!m_cards.contains(index))
            m_cards.insert(index, makeCard(index));
    }
}

ClipboardCard* ClipboardCardStrip::makeCard(int index) {
    const ClipboardClip& clip = m_clips[index];
    // The first nine cards are numbered 1 to 9 and later ones get no shortcut.
    const std::optional<int> shortcut = index < shortcutCount ? std::optional<int>(index + 1) : std::nullopt;
    auto* card =
        new ClipboardCard(clip, shortcut, m_selectedID && *m_selectedID == clip.id, m_previews, m_content);
    // The strip outlives its cards; the callbacks are read when a card acts, so a later change of them
    // counts.
    using Callback = std::function<void(const ClipboardClip&)> ClipboardCardStrip::*;
    const auto forward = [this, clip](Callback callback) {
        // The clip is captured by value, so the callback still has it after m_clips has been
        // replaced.
        return [this, clip, callback] {
            if (this->*callback)
                (this->*callback)(clip);
        };
    };
    card->onSelect = forward(&ClipboardCardStrip::onSelect);
    card->onPaste = forward(&ClipboardCardStrip::onPaste);
    card->onPin = forward(&ClipboardCardStrip::onPin);
    card->onDelete = forward(&ClipboardCardStrip::onDelete);
    card->setGeometry(cardGeometry(index));
    // A child created under an already visible parent stays hidden until it is shown explicitly.
    card->show();
    return card;
}

void ClipboardCardStrip::clearCards() {
    for (ClipboardCard* card : std::as_const(m_cards)) {
        card->hide();
        // Deletion waits for the event loop because a card's own callback may lead here, and the
        // card must outlive that call. Hiding it first takes it off screen at once.
        card->deleteLater();
    }
    m_cards.clear();
}

void ClipboardCardStrip::refreshTimes() {
    if (!isVisible())
        return;
    const Timestamp now = Timestamp::now();
    for (ClipboardCard* card : std::as_const(m_cards))
        card->refreshTime(now);
}

void ClipboardCardStrip::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The content is at least as wide as the viewport, and a wider viewport shows more cards, so
    // both steps follow each resize.
    layOutContent();
    buildVisibleCards();
}

void ClipboardCardStrip::wheelEvent(QWheelEvent* event) {
    // A strip of one row scrolls sideways whichever way the wheel turns.
    const QPoint delta = event->angleDelta();
    // Sideways movement wins when there is any. The angle delta is used directly as pixels, so a
    // usual notch of 120 moves 120 to the left when positive; setValue keeps the result within
    // range.
    const int steps = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps);
    event->accept();
}
