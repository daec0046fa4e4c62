#pragma once

#include "history/ClipboardClip.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>
#include <functional>
#include <optional>

class ClipPreviewCache;
class ClipboardCard;
class QPropertyAnimation;
class QTimer;

// The horizontal strip of cards under the panel's header. Only the cards in and next to the visible
// part are built, so a list of hundreds costs a handful of cards; they are built again as the strip
// scrolls and whenever the list changes.
class ClipboardCardStrip final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int cardSpacing = 11;
    static constexpr int paddingLeft = 16;
    static constexpr int paddingRight = 16;
    static constexpr int paddingTop = 12;
    static constexpr int paddingBottom = 28;
    static constexpr int shortcutCount = 9;
    static constexpr int scrollAnimationMilliseconds = 160;

    explicit ClipboardCardStrip(ClipPreviewCache* previews, QWidget* parent = nullptr);
    ~ClipboardCardStrip() override;

    // The cards' callbacks, each given the card's clip.
    std::function<void(const ClipboardClip&)> onSelect;
    std::function<void(const ClipboardClip&)> onPaste;
    std::function<void(const ClipboardClip&)> onPin;
    std::function<void(const ClipboardClip&)> onDelete;

    // The list to show, in order; the selection is kept as it is.
    void setClips(const QList<ClipboardClip>& clips);
    const QList<ClipboardClip>& clips() const { return m_clips; }
    // Marks the selected card. When the selection changes to a card, the strip scrolls (animated) to
    // centre it; a change to none leaves the strip where it is.
    void setSelectedID(const std::optional<QUuid>& id);
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }

    // The cards built at the moment, in list order.
    QList<ClipboardCard*> builtCards() const;
    ClipboardCard* builtCard(const QUuid& id) const;
    // Where a card's widget lies in the strip's content.
    static QRect cardGeometry(int index);
    // The scroll position that centres the card at index.
    int centredScrollValue(int index) const;

    // Whether the relative times are being kept current (only while the strip is shown).
    bool isRefreshingTimes() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layOutContent();
    void buildVisibleCards();
    void clearCards();
    ClipboardCard* makeCard(int index);
    void refreshTimes();

    ClipPreviewCache* m_previews;
    QWidget* m_content;
    QList<ClipboardClip> m_clips;
    std::optional<QUuid> m_selectedID;
    // Built cards by list index.
    QHash<int, ClipboardCard*> m_cards;
    QPointer<QPropertyAnimation> m_scrollAnimation;
    QTimer* m_timeTimer;
};
