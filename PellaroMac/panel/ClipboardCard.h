#pragma once

#include "history/ClipboardClip.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class ClipPreviewCache;
class QMenu;
class QPropertyAnimation;

// One card of the history panel's strip: a clip's kind, age, source, content and sync state, with its
// shortcut badge. Painted whole by itself; everything it shows of the clip is plain text. The card
// keeps no state of its own beyond its selection look, which follows isSelected with a short ease.
class ClipboardCard final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal selectionProgress READ selectionProgress WRITE setSelectionProgress)
    Q_PROPERTY(QString kindTitle READ kindTitle)
    Q_PROPERTY(QColor accentColor READ accentColor)
    Q_PROPERTY(QString tileSymbolName READ tileSymbolName)
    Q_PROPERTY(bool showsPin READ showsPin)
    Q_PROPERTY(QString bodyStyle READ bodyStyleName)
    Q_PROPERTY(QColor bodyBackground READ bodyBackground)
    Q_PROPERTY(QString bodyText READ bodyText)
    Q_PROPERTY(QString syncSymbolName READ syncSymbolName)
    Q_PROPERTY(QString sourceLabel READ sourceLabel)
    Q_PROPERTY(QString badgeText READ badgeText)
    Q_PROPERTY(QString timeText READ timeText)

public:
    static constexpr int cardWidth = 190;
    static constexpr int cardHeight = 220;
    static constexpr int headerHeight = 44;
    static constexpr int bodyHeight = 149;
    static constexpr int footerHeight = 27;
    // Room around the card inside the widget for its shadow and its lift when selected.
    static constexpr int horizontalMargin = 10;
    static constexpr int topMargin = 8;
    static constexpr int bottomMargin = 14;
    static constexpr int selectionAnimationMilliseconds = 160;
    static constexpr int selectedLift = 4;
    static constexpr double unselectedScale = 0.975;

    enum class BodyStyle { image, text, file };

    ClipboardCard(const ClipboardClip& clip, std::optional<int> shortcut, bool isSelected,
                  ClipPreviewCache* previews, QWidget* parent = nullptr);
    ~ClipboardCard() override;

    std::function<void()> onSelect;
    std::function<void()> onPaste;
    std::function<void()> onPin;
    std::function<void()> onDelete;

    const ClipboardClip& clip() const { return m_clip; }
    std::optional<int> shortcut() const { return m_shortcut; }
    bool isSelected() const { return m_isSelected; }
    // Animated unless told otherwise.
    void setSelected(bool selected, bool animated = true);

    // The card within the widget, before scale and lift.
    static QRect cardRect();

    // Image when a clip is an image or has an image MIME type, whatever its kind.
    static ClipboardClipKind effectiveKind(const ClipboardClip& clip);
    static QColor accentColor(ClipboardClipKind effectiveKind);
    static QString headerSymbolName(ClipboardClipKind effectiveKind);
    static QColor bodyBackground(ClipboardClipKind effectiveKind);
    static QString syncSymbolName(ClipboardSyncState state);
    // "Ctrl+1" to "Ctrl+9"; empty without a shortcut.
    static QString badgeText(std::optional<int> shortcut);
    // The age of a clip in a few words ("12 sec", "5 min", "3 hr", "2 days").
    static QString relativeTimeText(Timestamp createdAt, Timestamp now);

    QString kindTitle() const;
    QColor accentColor() const;
    // The kind's symbol in the source tile; empty when the application's icon is shown instead.
    QString tileSymbolName() const;
    bool showsPin() const { return m_clip.isPinned; }
    BodyStyle bodyStyle() const { return m_bodyStyle; }
    QString bodyStyleName() const;
    QColor bodyBackground() const;
    // The text the body shows (the clip's display text), empty for an image body.
    QString bodyText() const;
    QString syncSymbolName() const;
    QString sourceLabel() const;
    QString badgeText() const;
    QString timeText() const { return m_timeText; }
    // Brings the age up to date; repaints only when its words changed.
    void refreshTime(Timestamp now);

    // The card's menu: Paste, Pin or Unpin, a separator, Delete. The caller owns it.
    QMenu* makeContextMenu();

    qreal selectionProgress() const { return m_selectionProgress; }
    void setSelectionProgress(qreal progress);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void paintShadow(QPainter& painter, const QRectF& card) const;
    void paintHeader(QPainter& painter, const QRectF& header) const;
    void paintBody(QPainter& painter, const QRectF& body) const;
    void paintTextBody(QPainter& painter, const QRectF& body) const;
    void paintFileBody(QPainter& painter, const QRectF& body) const;
    void paintFooter(QPainter& painter, const QRectF& footer) const;
    bool hitsCard(const QPointF& position) const;
    static void run(const std::function<void()>& callback);

    ClipboardClip m_clip;
    std::optional<int> m_shortcut;
    bool m_isSelected;
    ClipboardClipKind m_effectiveKind;
    BodyStyle m_bodyStyle;
    QPixmap m_thumbnail;
    QIcon m_applicationIcon;
    // The start of the display text: enough for the lines a body can show.
    QString m_bodyText;
    QString m_timeText;
    qreal m_selectionProgress;
    QPointer<QPropertyAnimation> m_animation;
};
