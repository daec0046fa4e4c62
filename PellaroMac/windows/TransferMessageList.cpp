/*
 * Places a conversation as rows of measured height and keeps bubble widgets only for the rows near
 * the visible part. setMessages() swaps the list, clears what belongs to vanished ids and calls
 * layOutContent(), which fills m_tops and m_heights and then calls buildVisibleBubbles().
 * Scrolling calls that last step alone, so it relies on the positions of the latest layout.
 * Message ids tie the tables together: measured heights, built bubbles and cached previews are all
 * looked up by id.
 */
#include "windows/TransferMessageList.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"
#include "windows/MacTransferBubble.h"
#include "windows/TransferPreviewCache.h"
#include "windows/ViewKit.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Bubbles kept built beyond each edge of the visible part, so a short scroll shows no gap.
constexpr int kBuiltBeyondEdge = 400;

QString localized(const char* text) {
    return QCoreApplication::translate("TransferView", text);
}

QWidget* makeEmptyState(QWidget* parent) {
    auto* state = new QWidget(parent);
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(0, 80, 0, 80);
    column->setSpacing(12);
    auto* symbol = new QLabel(state);
    const int side = TextStyles::emptyTransferSymbol.pixelSize;
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("arrow.left.arrow.right.circle"), side,
                                         TextColors::secondary, state->devicePixelRatioF()));
    SymbolIcon::setSymbolName(symbol, QStringLiteral("arrow.left.arrow.right.circle"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    QLabel* title = ViewKit::label(localized("Ready to Transfer"), TextStyles::headline);
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* text =
        ViewKit::wrappingLabel(localized("Type a message, paste from clipboard, or drag and drop files "
                                         "here to send directly to your iPhone."),
                               TextStyles::callout, QStringLiteral("secondary"));
    text->setAlignment(Qt::AlignHCenter);
    text->setMaximumWidth(320);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return state;
}

} // namespace

// m_content has to be initialised before m_emptyState, which is created as its child; the order of
// the members in the class ensures this. The previews may be null, in which case setMessages()
// skips their clean-up.
TransferMessageList::TransferMessageList(TransferPreviewCache* previews, Pasteboard* pasteboard,
                                         QWidget* parent)
    : QScrollArea(parent), m_previews(previews), m_pasteboard(pasteboard), m_content(new QWidget),
      m_emptyState(makeEmptyState(m_content)) {
    setFrameShape(QFrame::NoFrame);
    // The list sizes m_content itself in layOutContent(); a resizable content widget would be
    // given its size by the scroll area instead.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidget(m_content);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleBubbles(); });
    layOutContent();
}

TransferMessageList::~TransferMessageList() = default;

int TransferMessageList::rowWidth() const {
    return std::max(1, viewport()->width() - 2 * padding);
}

// A stored height counts only for the same width and an equal message, so a changed text or a
// resized list is measured again. The new measurement replaces the old one under the same id.
int TransferMessageList::heightOf(const RoomMessage& message) {
    const int width = rowWidth();
    const auto found = m_measured.constFind(message.id);
    if (found != m_measured.constEnd() && found->width == width && found->message == message)
        return found->height;
    const int height = MacTransferBubble::heightFor(message, width, m_previews);
    m_measured.insert(message.id, Measured{message, width, height});
    return height;
}

void TransferMessageList::setMessages(const QList<RoomMessage>& messages) {
    // Compared before m_messages is replaced. Only a different count scrolls to the end, so an
    // update to an existing message leaves the reader's position alone.
    const bool countChanged = messages.size() != m_messages.size();
    m_messages = messages;
    QSet<QString> ids;
    for (const RoomMessage& message : messages)
        ids.insert(message.id);
    m_measured.removeIf([&](const auto& entry) { return !ids.contains(entry.key()); });
    if (m_previews)
        m_previews->retain(messages);
    // Bubbles of messages that stay keep their state (a "Copied" shown) and take the new version.
    dropBubbles([&](const QString& id) { return !ids.contains(id); });
    for (const RoomMessage& message : messages) {
        if (MacTransferBubble* bubble = m_bubbles.value(message.id))
            bubble->setMessage(message);
    }
    layOutContent();
    // A hidden list jumps to the end, since nobody would see the animation.
    if (countChanged && !messages.isEmpty())
        scrollToBottom(isVisible());
}

// Computes positions first, then sizes the content, then moves the bubbles that exist and finally
// builds the ones now in range. With heights of 40 and 60 the tops are 16 and 16 + 40 + 12 = 68,
// and y ends at 140. The content is then 140 - 12 + 16 = 144 high: the last gap is taken off and
// the bottom padding added.
void TransferMessageList::layOutContent() {
    m_tops.clear();
    m_heights.clear();
    int y = padding;
    for (const RoomMessage& message : std::as_const(m_messages)) {
        const int height = heightOf(message);
        m_tops.append(y);
        m_heights.append(height);
        y += height + spacing;
    }
    const int width = viewport()->width();
    m_emptyState->setVisible(m_messages.isEmpty());
    if (m_messages.isEmpty()) {
        // The wrapped text makes the height depend on the width. If the widget reports no height
        // for this width, its size hint is used.
        m_emptyState->setGeometry(padding, padding, std::max(1, width - 2 * padding),
                                  m_emptyState->heightForWidth(width - 2 * padding) > 0
                                      ? m_emptyState->heightForWidth(width - 2 * padding)
                                      : m_emptyState->sizeHint().height());
        // The content fills at least the viewport, and grows beyond it when the empty state is
        // taller.
        m_content->resize(width, std::max(viewport()->height(), m_emptyState->geometry().bottom() + padding));
    } else {
        // A content that becomes taller than the viewport can bring in the scroll bar and narrow
        // the viewport, so the loop below asks rowWidth() again instead of keeping an earlier
        // value.
        m_content->resize(width, y - spacing + padding);
    }
    for (qsizetype index = 0; index < m_messages.size(); ++index) {
        if (MacTransferBubble* bubble = m_bubbles.value(m_messages[index].id)) {
            bubble->setRowWidth(rowWidth());
            bubble->move(padding, m_tops[index]);
        }
    }
    buildVisibleBubbles();
}

// An index outside the laid-out rows gives a null rectangle.
QRect TransferMessageList::rowGeometry(qsizetype index) const {
    if (index < 0 || index >= m_tops.size())
        return QRect();
    return QRect(padding, m_tops[index], rowWidth(), m_heights[index]);
}

void TransferMessageList::dropBubbles(const std::function<bool(const QString&)>& drops) {
    // Taken out of the table first: hiding a bubble can move the keyboard focus and, with it, the
    // scroll position, which builds bubbles again.
    QList<MacTransferBubble*> dropped;
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        if (drops(it.key())) {
            dropped.append(it.value());
            it = m_bubbles.erase(it);
        } else {
            ++it;
        }
    }
    for (MacTransferBubble* bubble : dropped) {
        bubble->hide();
        // Deletion waits for the event loop, so a bubble whose own onDelete led here can still
        // return from its call.
        bubble->deleteLater();
    }
}

// Keeps exactly the bubbles in the range around the viewport: those outside are dropped and
// missing ones are made. Dropping one can scroll the list and call this again through
// valueChanged; m_building makes that inner call return at once.
void TransferMessageList::buildVisibleBubbles() {
    if (m_messages.isEmpty() || m_building)
        return;
    const QScopedValueRollback<bool> building(m_building, true);
    // At scroll position 1000 with a viewport of 600, the range runs from 600 to 2000.
    const int top = verticalScrollBar()->value() - kBuiltBeyondEdge;
    const int bottom = verticalScrollBar()->value() + viewport()->height() + kBuiltBeyondEdge;
    // The first row that reaches below the top, through the last that starts above the bottom.
    qsizetype first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), top) - m_tops.cbegin();
    // upper_bound finds the first row starting after top, so the row before it may still reach
    // into the range. With tops 16, 68, 500 and 900 and top at 600, it finds index 3 and the range
    // starts at 2. Near the start of the list it finds 0, and the clamp prevents -1. The search
    // needs m_tops in ascending order, as layOutContent() writes it.
    first = std::max<qsizetype>(0, first - 1);
    const qsizetype end = std::upper_bound(m_tops.cbegin(), m_tops.cend(), bottom) - m_tops.cbegin();
    QSet<QString> wanted;
    for (qsizetype index = first; index < end; ++index)
        wanted.insert(m_messages[index].id);
    dropBubbles([&](const QString& id) { return !wanted.contains(id); });
    for (qsizetype index = first; index < end; ++index) {
        if (!m_bubbles.contains(m_messages[index].id))
            m_bubbles.insert(m_messages[index].id, makeBubble(index));
    }
}

// The bubble becomes a child of m_content, which places it in content coordinates and makes it
// scroll along. The index must belong to the current layout, because its top is taken from m_tops.
MacTransferBubble* TransferMessageList::makeBubble(qsizetype index) {
    auto* bubble = new MacTransferBubble(m_messages[index], m_previews, m_pasteboard, m_content);
    // The list outlives its bubbles; the callbacks are read when a bubble acts.
    bubble->onSaveAs = [this](const RoomMessage& message) {
        if (onSaveAs)
            onSaveAs(message);
    };
    bubble->onDelete = [this](const RoomMessage& message) {
        if (onDelete)
            onDelete(message);
    };
    if (bubbleConfigurator)
        bubbleConfigurator(bubble);
    bubble->setRowWidth(rowWidth());
    bubble->move(padding, m_tops[index]);
    // A child added to a parent that is already visible stays hidden until it is shown.
    bubble->show();
    return bubble;
}

QList<MacTransferBubble*> TransferMessageList::builtBubbles() const {
    QList<MacTransferBubble*> bubbles;
    // The hash has no useful order, so the messages are walked to return the bubbles in list
    // order.
    for (const RoomMessage& message : m_messages) {
        if (MacTransferBubble* bubble = m_bubbles.value(message.id))
            bubbles.append(bubble);
    }
    return bubbles;
}

MacTransferBubble* TransferMessageList::builtBubble(const QString& id) const {
    return m_bubbles.value(id);
}

// This is also true when everything fits, as the scroll bar's value and maximum are then equal.
bool TransferMessageList::isScrolledToBottom() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void TransferMessageList::scrollToBottom(bool animated) {
    // Two animations would pull at the same scroll bar. Stopping the old one also deletes it,
    // because it was started with DeleteWhenStopped, and the QPointer then becomes null.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    QScrollBar* bar = verticalScrollBar();
    if (!animated) {
        bar->setValue(bar->maximum());
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(scrollAnimationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    // The target is the maximum at this moment; content added later needs another call.
    animation->setEndValue(bar->maximum());
    m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void TransferMessageList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Read before the layout, which can change the content height and so the maximum. A reader who
    // was at the end stays there, while one further up is not moved to it.
    const bool atBottom = isScrolledToBottom();
    layOutContent();
    if (atBottom || m_scrollWhenLaidOut) {
        m_scrollWhenLaidOut = false;
        scrollToBottom(false);
    }
}

void TransferMessageList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Once laid out at its real size, the list shows the newest message.
    m_scrollWhenLaidOut = true;
    // Runs once control is back in the event loop. A resize that comes first scrolls and clears
    // the flag itself; otherwise it is cleared here, so that later resizes do not jump to the end.
    QTimer::singleShot(0, this, [this] {
        if (!m_messages.isEmpty())
            scrollToBottom(false);
        m_scrollWhenLaidOut = false;
    });
}
