#pragma once

#include "relay/RoomMessage.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <functional>

class MacTransferBubble;
class Pasteboard;
class QPropertyAnimation;
class TransferPreviewCache;

// The conversation, oldest first, in a vertical scroll view. Only the bubbles in and near the
// visible part are built, so a conversation of a thousand messages costs a handful of bubbles; the
// others are placed by their measured heights. A changed message updates its own bubble where it
// stands; a new count scrolls (animated) to the newest message, and the list shows the newest
// without animation when it comes on screen.
class TransferMessageList final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr int spacing = 12;
    static constexpr int scrollAnimationMilliseconds = 200;

    TransferMessageList(TransferPreviewCache* previews, Pasteboard* pasteboard, QWidget* parent = nullptr);
    ~TransferMessageList() override;

    std::function<void(const RoomMessage&)> onSaveAs;
    std::function<void(const RoomMessage&)> onDelete;
    // Given to every bubble made from now on, so tests need not open files with the desktop.
    std::function<void(MacTransferBubble*)> bubbleConfigurator;

    void setMessages(const QList<RoomMessage>& messages);
    const QList<RoomMessage>& messages() const { return m_messages; }

    // The bubbles built at the moment, in list order.
    QList<MacTransferBubble*> builtBubbles() const;
    MacTransferBubble* builtBubble(const QString& id) const;
    QWidget* emptyState() const { return m_emptyState; }
    // Where a message's row lies in the list's content.
    QRect rowGeometry(qsizetype index) const;
    bool isScrolledToBottom() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Measured {
        RoomMessage message;
        int width = 0;
        int height = 0;
    };

    int rowWidth() const;
    int heightOf(const RoomMessage& message);
    void layOutContent();
    void buildVisibleBubbles();
    void dropBubbles(const std::function<bool(const QString&)>& drops);
    MacTransferBubble* makeBubble(qsizetype index);
    void scrollToBottom(bool animated);

    TransferPreviewCache* m_previews;
    Pasteboard* m_pasteboard;
    QWidget* m_content;
    QWidget* m_emptyState;
    QList<RoomMessage> m_messages;
    QList<int> m_tops;
    QList<int> m_heights;
    QHash<QString, Measured> m_measured;
    QHash<QString, MacTransferBubble*> m_bubbles;
    QPointer<QPropertyAnimation> m_scrollAnimation;
    bool m_scrollWhenLaidOut = false;
    bool m_building = false;
};
