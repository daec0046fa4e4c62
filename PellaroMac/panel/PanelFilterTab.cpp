/*
 * Shows one filter as a tab and paints it by hand: symbol, title and keyboard badge from left to
 * right, over a shadowed capsule while selected. The filter is fixed at construction and supplies
 * the name, text, symbol and tooltip, while the selected flag is the only state that changes. That
 * flag picks the title font, which sizeHint and paintEvent both measure with, so the two must add
 * up widths in the same way or the badge no longer fits.
 */
#include "panel/PanelFilterTab.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>

namespace {

// Must equal the context given to QT_TRANSLATE_NOOP below, or the run-time lookup misses the
// extracted strings.
constexpr const char* kContext = "ClipboardHistoryView";
constexpr const char* kBadge = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Alt+%1");
constexpr const char* kToolTip = QT_TRANSLATE_NOOP("ClipboardHistoryView", "%1 — Alt-%2");
constexpr qreal kPaddingX = 11;
constexpr qreal kPaddingY = 7;
constexpr qreal kSpacing = 7;
// Between a label's symbol and its title.
constexpr qreal kLabelSpacing = 4;

// Positions count from one, so the filter at index 0 gets the badge "Alt+1".
int position(ClipboardHistoryFilter filter) {
    return ClipboardHistoryFilters::index(filter) + 1;
}

} // namespace

PanelFilterTab::PanelFilterTab(ClipboardHistoryFilter filter, QWidget* parent)
    : QAbstractButton(parent), m_filter(filter) {
    setObjectName(ClipboardHistoryFilters::rawValue(filter));
    setText(ClipboardHistoryFilters::title(filter));
    SymbolIcon::setSymbolName(this, ClipboardHistoryFilters::symbolName(filter));
    setToolTip(toolTipText(filter));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QString PanelFilterTab::toolTipText(ClipboardHistoryFilter filter) {
    return QCoreApplication::translate(kContext, kToolTip)
        .arg(ClipboardHistoryFilters::title(filter))
        .arg(position(filter));
}

QString PanelFilterTab::badgeText() const {
    return QCoreApplication::translate(kContext, kBadge).arg(position(m_filter));
}

void PanelFilterTab::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    // The selected title uses its own text style and may need another width, so the layout has to
    // ask for the size again before the repaint.
    updateGeometry();
    update();
}

QFont PanelFilterTab::titleFont() const {
    return (m_selected ? TextStyles::selectedFilterTitle : TextStyles::filterTitle).font();
}

QSize PanelFilterTab::sizeHint() const {
    const QFontMetricsF title(titleFont());
    const QFontMetricsF badge(TextStyles::filterBadge.font());
    // The symbol gets a square slot as high as the title's line, matching the advance in
    // paintEvent.
    const qreal symbol = title.height();
    const qreal width = kPaddingX * 2 + symbol + kLabelSpacing + title.horizontalAdvance(text()) + kSpacing +
                        badge.horizontalAdvance(badgeText());
    // toSize rounds to the nearest integer, so a width of 80.4 would become 80 and cut the text;
    // the extra pixel makes it 81.
    return QSizeF(width, title.height() + 2 * kPaddingY).toSize() + QSize(1, 1);
}

void PanelFilterTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bottom two pixels are left to the shadow, and everything else is centred on the
    // shortened bounds.
    const QRectF bounds = QRectF(rect()).adjusted(0, 0, 0, -2);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        // Imitates a soft shadow with three faint layers, largest first, reaching 2.5, 1.67 and
        // 0.83 pixels beyond the capsule on each side. They overlap toward the middle, where their
        // opacities add up to about 0.08.
        for (int step = 3; step >= 1; --step) {
            const qreal spread = 5.0 * step / 3;
            painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.08f / 3));
            painter.drawRoundedRect(
                bounds.translated(0, 2).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                bounds.height() / 2, bounds.height() / 2);
        }
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.62f));
        painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    }

    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    const QColor foreground = m_selected ? TextColors::primary : TextColors::secondary;
    const int symbol = qRound(metrics.height());
    qreal x = kPaddingX;
    const qreal centre = bounds.center().y();
    painter.drawPixmap(
        QPointF(x, centre - symbol / 2.0),
        SymbolIcon::pixmap(SymbolIcon::symbolName(this), symbol - 2, foreground, devicePixelRatioF()));
    x += symbol + kLabelSpacing;
    painter.setFont(font);
    painter.setPen(foreground);
    const qreal titleWidth = metrics.horizontalAdvance(text());
    painter.drawText(QRectF(x, bounds.top(), titleWidth + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::TextSingleLine, text());
    x += titleWidth + kSpacing;

    QColor badgeColour = TextColors::secondary;
    if (!m_selected)
        badgeColour.setAlphaF(badgeColour.alphaF() * 0.68f);
    const QFont badgeFont = TextStyles::filterBadge.font();
    painter.setFont(badgeFont);
    painter.setPen(badgeColour);
    painter.drawText(
        QRectF(x, bounds.top(), QFontMetricsF(badgeFont).horizontalAdvance(badgeText()) + 1, bounds.height()),
        Qt::AlignVCenter | Qt::TextSingleLine, badgeText());
}
