/*
 * Builds a card from a copy of its clip, works out the words, colours and symbols it shows, and
 * turns mouse input into the owner's callbacks. The constructor settles kind, body style and text
 * once; later only the selection and the age change, each asking for a repaint. Static methods map
 * a kind, state or time to its look, and the instance methods feed them the card's own values.
 * Callbacks are copied before they run, because one may delete the card.
 */
#include "panel/ClipboardCard.h"

#include "panel/ClipPreviewCache.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <cmath>

namespace {

// This must equal the context given to QT_TRANSLATE_NOOP below, or lookups find no translation.
// The macro only marks the strings for extraction; localized() translates them on use.
constexpr const char* kContext = "ClipboardCard";
constexpr const char* kPaste = QT_TRANSLATE_NOOP("ClipboardCard", "Paste");
constexpr const char* kPin = QT_TRANSLATE_NOOP("ClipboardCard", "Pin");
constexpr const char* kUnpin = QT_TRANSLATE_NOOP("ClipboardCard", "Unpin");
constexpr const char* kDelete = QT_TRANSLATE_NOOP("ClipboardCard", "Delete");
constexpr const char* kHelp = QT_TRANSLATE_NOOP("ClipboardCard", "Select, then press Return to paste");
constexpr const char* kBadge = QT_TRANSLATE_NOOP("ClipboardCard", "Ctrl+%1");
constexpr const char* kSeconds = QT_TRANSLATE_NOOP("ClipboardCard", "%1 sec");
constexpr const char* kMinutes = QT_TRANSLATE_NOOP("ClipboardCard", "%1 min");
constexpr const char* kHours = QT_TRANSLATE_NOOP("ClipboardCard", "%1 hr");
constexpr const char* kOneDay = QT_TRANSLATE_NOOP("ClipboardCard", "1 day");
constexpr const char* kDays = QT_TRANSLATE_NOOP("ClipboardCard", "%1 days");
constexpr const char* kOneWeek = QT_TRANSLATE_NOOP("ClipboardCard", "1 week");
constexpr const char* kWeeks = QT_TRANSLATE_NOOP("ClipboardCard", "%1 weeks");

// A body shows at most seven lines; this much text always fills them.
constexpr qsizetype kBodyTextPrefixLength = 1'200;

QString localized(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

QColor rgb(double red, double green, double blue, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

} // namespace

// The progress starts at its end value, so a new card shows its selection at once, without easing.
ClipboardCard::ClipboardCard(const ClipboardClip& clip, std::optional<int> shortcut, bool isSelected,
                             ClipPreviewCache* previews, QWidget* parent)
    : QWidget(parent), m_clip(clip), m_shortcut(shortcut), m_isSelected(isSelected),
      m_effectiveKind(effectiveKind(clip)), m_selectionProgress(isSelected ? 1.0 : 0.0) {
    // 190 + 2 * 10 by 8 + 220 + 14 gives a widget of 210 x 242.
    setFixedSize(cardWidth + 2 * horizontalMargin, topMargin + cardHeight + bottomMargin);
    setToolTip(localized(kHelp));
    // Clicking a card leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);

    // Without a cache the card has neither picture nor application icon, and the fallbacks below
    // apply.
    if (previews) {
        m_thumbnail = previews->thumbnail(clip, QSize(cardWidth, bodyHeight), devicePixelRatioF());
        m_applicationIcon = previews->applicationIcon(clip);
    }
    // The picture decides before the kind does: an image clip whose bytes give no thumbnail gets a
    // text body, and a file clip without one gets the file body.
    if (!m_thumbnail.isNull())
        m_bodyStyle = BodyStyle::image;
    else if (clip.kind != ClipboardClipKind::file)
        m_bodyStyle = BodyStyle::text;
    else
        m_bodyStyle = BodyStyle::file;
    if (m_bodyStyle != BodyStyle::image)
        m_bodyText = clip.displayText().left(kBodyTextPrefixLength);
    m_timeText = relativeTimeText(clip.createdAt, Timestamp::now());
}

ClipboardCard::~ClipboardCard() = default;

void ClipboardCard::setSelected(bool selected, bool animated) {
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    // Two running animations would both write the progress. Stopping leaves it at its current
    // value and lets the animation delete itself; the QPointer then becomes null, so no dangling
    // pointer is stopped later.
    if (m_animation)
        m_animation->stop();
    const qreal target = selected ? 1.0 : 0.0;
    if (!animated) {
        setSelectionProgress(target);
        return;
    }
    // The name must match the Q_PROPERTY, through which each step calls setSelectionProgress() and
    // so repaints.
    auto* animation = new QPropertyAnimation(this, "selectionProgress", this);
    animation->setDuration(selectionAnimationMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Starting from the current progress, not from 0 or 1, keeps a change of mind halfway through
    // from making the card jump.
    animation->setStartValue(m_selectionProgress);
    animation->setEndValue(target);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ClipboardCard::setSelectionProgress(qreal progress) {
    m_selectionProgress = progress;
    update();
}

QRect ClipboardCard::cardRect() {
    return QRect(horizontalMargin, topMargin, cardWidth, cardHeight);
}

// The MIME type wins over the stored kind, so a file clip holding an image gets the image title,
// colour and symbol.
ClipboardClipKind ClipboardCard::effectiveKind(const ClipboardClip& clip) {
    if (clip.hasImageMimeType())
        return ClipboardClipKind::image;
    return clip.kind;
}

QColor ClipboardCard::accentColor(ClipboardClipKind effectiveKind) {
    switch (effectiveKind) {
    case ClipboardClipKind::text:
        return rgb(0.08, 0.55, 0.98);
    case ClipboardClipKind::link:
        return rgb(0.14, 0.78, 0.38);
    case ClipboardClipKind::image:
        return rgb(1.0, 0.29, 0.36);
    case ClipboardClipKind::file:
        return rgb(0.48, 0.36, 0.96);
    }
    // Reached only by a kind without a case above; the result is an invalid colour.
    return {};
}

QString ClipboardCard::headerSymbolName(ClipboardClipKind effectiveKind) {
    switch (effectiveKind) {
    case ClipboardClipKind::text:
        return QStringLiteral("text.bubble.fill");
    case ClipboardClipKind::link:
        return QStringLiteral("safari.fill");
    case ClipboardClipKind::image:
        return QStringLiteral("photo.fill");
    case ClipboardClipKind::file:
        return QStringLiteral("folder.fill");
    }
    return {};
}

QColor ClipboardCard::bodyBackground(ClipboardClipKind effectiveKind) {
    switch (effectiveKind) {
    case ClipboardClipKind::text:
    case ClipboardClipKind::link:
        // The text background of a light desktop.
        return rgb(1.0, 1.0, 1.0, 0.94);
    case ClipboardClipKind::image:
        return QColor(Qt::transparent);
    case ClipboardClipKind::file:
        return rgb(0.98, 0.97, 1.0, 0.94);
    }
    return {};
}

QString ClipboardCard::syncSymbolName(ClipboardSyncState state) {
    switch (state) {
    case ClipboardSyncState::pending:
        return QStringLiteral("icloud.and.arrow.up");
    case ClipboardSyncState::synced:
        return QStringLiteral("checkmark.icloud");
    case ClipboardSyncState::remote:
        return QStringLiteral("icloud.and.arrow.down");
    case ClipboardSyncState::localOnly:
        return QStringLiteral("internaldrive");
    }
    return {};
}

QString ClipboardCard::badgeText(std::optional<int> shortcut) {
    return shortcut ? localized(kBadge).arg(*shortcut) : QString();
}

QString ClipboardCard::relativeTimeText(Timestamp createdAt, Timestamp now) {
    // A clip dated later than now, as after a clock change, counts as 0 seconds old instead of
    // showing a negative age.
    const qint64 seconds = std::max<qint64>(0, static_cast<qint64>(std::floor(now.secondsSince(createdAt))));
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    constexpr qint64 week = 7 * day;
    // Units are cut, never rounded up: 59 s gives "59 sec", 3599 s gives "59 min" and 90000 s
    // gives "1 day".
    if (seconds < minute)
        return localized(kSeconds).arg(seconds);
    if (seconds < hour)
        return localized(kMinutes).arg(seconds / minute);
    if (seconds < day)
        return localized(kHours).arg(seconds / hour);
    if (seconds < week)
        return seconds < 2 * day ? localized(kOneDay) : localized(kDays).arg(seconds / day);
    // 13 days still read "1 week", and 20 days read "2 weeks". The singular has its own string
    // because "%1 weeks" would not fit the number 1.
    return seconds < 2 * week ? localized(kOneWeek) : localized(kWeeks).arg(seconds / week);
}

QString ClipboardCard::kindTitle() const {
    return ClipboardClipKinds::title(m_effectiveKind);
}

QColor ClipboardCard::accentColor() const {
    return accentColor(m_effectiveKind);
}

QString ClipboardCard::tileSymbolName() const {
    return m_applicationIcon.isNull() ? headerSymbolName(m_effectiveKind) : QString();
}

QString ClipboardCard::bodyStyleName() const {
    switch (m_bodyStyle) {
    case BodyStyle::image:
        return QStringLiteral("image");
    case BodyStyle::text:
        return QStringLiteral("text");
    case BodyStyle::file:
        return QStringLiteral("file");
    }
    return {};
}

QColor ClipboardCard::bodyBackground() const {
    return bodyBackground(m_effectiveKind);
}

QString ClipboardCard::bodyText() const {
    return m_bodyText;
}

QString ClipboardCard::syncSymbolName() const {
    return syncSymbolName(m_clip.syncState);
}

QString ClipboardCard::sourceLabel() const {
    // The device stands in only when no application name is set; a name that is set but empty is
    // still used.
    return m_clip.sourceAppName ? *m_clip.sourceAppName : m_clip.sourceDevice;
}

QString ClipboardCard::badgeText() const {
    return badgeText(m_shortcut);
}

void ClipboardCard::refreshTime(Timestamp now) {
    // Comparing the finished words spares a repaint for most calls on older clips: "5 min" stays
    // the same for a full minute.
    const QString text = relativeTimeText(m_clip.createdAt, now);
    if (text == m_timeText)
        return;
    m_timeText = text;
    update();
}

QMenu* ClipboardCard::makeContextMenu() {
    // The menu has no parent, so deleting the card does not take an open menu with it.
    auto* menu = new QMenu();
    // The actions hold copies of the callbacks: running one may rebuild the strip and delete this card
    // while the menu is still open.
    const std::function<void()> paste = onPaste;
    const std::function<void()> pin = onPin;
    const std::function<void()> remove = onDelete;
    // With the menu as context, each connection ends with the menu and does not depend on the
    // card.
    menu->addAction(localized(kPaste), menu, [paste] { run(paste); });
    menu->addAction(localized(m_clip.isPinned ? kUnpin : kPin), menu, [pin] { run(pin); });
    menu->addSeparator();
    menu->addAction(localized(kDelete), menu, [remove] { run(remove); });
    return menu;
}

// Static, so nothing of the card is touched once the callback has run. An unset callback does
// nothing.
void ClipboardCard::run(const std::function<void()>& callback) {
    if (callback)
        callback();
}

bool ClipboardCard::hitsCard(const QPointF& position) const {
    // The widget is larger than the card, so its margins for shadow and lift do not count as hits.
    return QRectF(cardRect()).contains(position);
}

void ClipboardCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hitsCard(event->position())) {
        // An ignored event goes on to the parent widget, which can then handle clicks beside the
        // card.
        event->ignore();
        return;
    }
    event->accept();
    // The temporary copy lives until the call returns. Running the member itself would destroy the
    // function during its own call if selecting deletes this card.
    run(std::function<void()>(onSelect));
}

// Qt sends the first click's release before the double click, so onSelect has normally run before
// onPaste.
void ClipboardCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hitsCard(event->position())) {
        event->ignore();
        return;
    }
    event->accept();
    run(std::function<void()>(onPaste));
}

void ClipboardCard::contextMenuEvent(QContextMenuEvent* event) {
    if (!hitsCard(event->pos())) {
        event->ignore();
        return;
    }
    event->accept();
    QMenu* menu = makeContextMenu();
    // popup() returns while the menu is still open, so it cannot be deleted here; closing it does
    // that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
