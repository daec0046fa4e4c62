/*
 * Paints one clipboard card. paintEvent sets up a single coordinate system, draws the shadow,
 * fills the header, body and footer inside a rounded clip, and draws the outline last.
 * m_selectionProgress drives the scale, lift, shadow and outline together, so they stay in step
 * during a selection change. Header and footer are laid out from the right edge inwards: fixed
 * items take their room first and the text is elided into what is left. The text and file bodies
 * both get their lines from wrapText.
 */
#include "panel/ClipboardCard.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

constexpr qreal kCornerRadius = 14;
constexpr qreal kTileSide = 24;
constexpr qreal kTileRadius = 6;
constexpr qreal kTileIconInset = 3;
constexpr qreal kHeaderPaddingX = 11;
constexpr qreal kHeaderPaddingY = 7;
constexpr qreal kHeaderSpacing = 7;
constexpr qreal kTextBodyPadding = 12;
constexpr qreal kTextLineSpacing = 2;
constexpr int kTextBodyMaximumLines = 7;
constexpr qreal kFileBodyPadding = 13;
constexpr qreal kFileBodySpacing = 12;
constexpr int kFileNameMaximumLines = 2;
constexpr qreal kFooterPaddingX = 10;
constexpr qreal kFooterSpacing = 7;

const QColor kCardBackground = QColor::fromRgbF(1, 1, 1, 0.94f);

// Linear interpolation: progress 0 gives from, 1 gives to, and mix(6, 10, 0.5) gives 8. Nothing is
// clamped, so progress outside 0 to 1 carries the result beyond both ends.
qreal mix(qreal from, qreal to, qreal progress) {
    return from + (to - from) * progress;
}

// The symbols sit on the text's line as a glyph of the same size would.
int symbolSide(const TextStyle& style) {
    return style.pixelSize + 2;
}

void drawSymbol(QPainter& painter, const QString& name, const QPointF& topLeft, int side,
                const QColor& color) {
    // The device's pixel ratio is passed on so the symbol is rendered sharply on a high-density
    // screen, while callers keep positioning it by its side in logical units.
    painter.drawPixmap(topLeft, SymbolIcon::pixmap(name, side, color, painter.device()->devicePixelRatioF()));
}

// Lays text out into at most maximumLines lines of the width, the last one cut with an ellipsis when
// text is left over. Line breaks of the text start new lines.
struct WrappedLine {
    QString text;
    qreal width = 0;
};

QList<WrappedLine> wrapText(const QString& text, const QFont& font, qreal width, int maximumLines) {
    QString prepared = text;
    // The pair has to go first. Replaced one by one, "\r\n" would become two separators and put a
    // blank line between every two lines. QTextLayout breaks at the line separator character, not
    // at a plain newline.
    prepared.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
    prepared.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextLayout layout(prepared, font);
    QTextOption option;
    // Prefers breaks between words, but splits a word that is wider than the line, such as a long
    // web address, instead of letting it run out of the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<WrappedLine> lines;
    while (lines.size() < maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what fills the line, so the line's start, length and natural width
        // can be read only after this.
        line.setLineWidth(width);
        QString part = prepared.mid(line.textStart(), line.textLength());
        // The line's text range includes its separator and trailing spaces. They are dropped so
        // that an ellipsis added later sits directly after the last visible character.
        while (!part.isEmpty() && (part.back() == QChar::LineSeparator || part.back().isSpace()))
            part.chop(1);
        lines.append(WrappedLine{part, line.naturalTextWidth()});
    }
    // One extra line is requested only to learn whether text is left over. It must be asked for
    // before endLayout, and its contents are never used.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (more && !lines.isEmpty()) {
        // The last line shows what follows it up to the next line break, cut to the width.
        const QFontMetricsF metrics(font);
        WrappedLine& last = lines.back();
        // The ellipsis is added even when the line is short, since more text follows below it. If
        // the line with the ellipsis is too wide, elidedText shortens it and ends it with an
        // ellipsis of its own.
        last.text = metrics.elidedText(last.text + QChar(0x2026), Qt::ElideRight, width);
        // Measured again because the text has changed and paintFileBody centres each line by this
        // width.
        last.width = metrics.horizontalAdvance(last.text);
    }
    return lines;
}

} // namespace

void ClipboardCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const qreal progress = m_selectionProgress;
    const QRectF card(cardRect());
    // Scaled about the bottom centre, lifted when selected.
    const qreal scale = mix(unselectedScale, 1.0, progress);
    const QPointF anchor(card.center().x(), card.bottom());
    // The lift comes before the scaling, so it is measured in unscaled widget units and does not
    // shrink with the card.
    painter.translate(0, -selectedLift * progress);
    // Moving the anchor to the origin, scaling and moving back leaves the anchor where it was, so
    // the card grows upwards and to both sides from its bottom centre.
    painter.translate(anchor);
    painter.scale(scale, scale);
    painter.translate(-anchor);

    // Drawn before the clip is set, because the shadow reaches beyond the card's edge, and before
    // the fills, so that the card covers its inner part.
    paintShadow(painter, card);

    QPainterPath outline;
    outline.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.save();
    // The header, body and footer are painted as plain rectangles; this clip is what gives the
    // card its round corners.
    painter.setClipPath(outline);
    painter.fillRect(card, kCardBackground);
    const QRectF header(card.left(), card.top(), cardWidth, headerHeight);
    const QRectF body(card.left(), header.bottom(), cardWidth, bodyHeight);
    const QRectF footer(card.left(), body.bottom(), cardWidth, footerHeight);
    // Body and footer share one background, filled as a single rectangle so no seam can show
    // between them. The header fills its own.
    painter.fillRect(QRectF(body.topLeft(), footer.bottomRight()), bodyBackground());
    paintHeader(painter, header);
    paintBody(painter, body);
    paintFooter(painter, footer);
    // Ends the clip, so the outline is not cut by it.
    painter.restore();

    // The outline: the accent three wide when selected, a faint line when not.
    const QColor unselectedLine = QColor::fromRgbF(0, 0, 0, 0.08f);
    QColor line = accentColor();
    // Each channel moves separately from the faint line to the accent. The accent's own alpha is
    // ignored: halfway, alpha is 0.54 and the line is 2 wide.
    line.setRedF(static_cast<float>(mix(unselectedLine.redF(), line.redF(), progress)));
    line.setGreenF(static_cast<float>(mix(unselectedLine.greenF(), line.greenF(), progress)));
    line.setBlueF(static_cast<float>(mix(unselectedLine.blueF(), line.blueF(), progress)));
    line.setAlphaF(static_cast<float>(mix(unselectedLine.alphaF(), 1.0, progress)));
    const qreal lineWidth = mix(1.0, 3.0, progress);
    painter.setPen(QPen(line, lineWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path is inset by half the line width to keep the
    // stroke's outer edge on the card's edge. At width 3 the inset is 1.5 and the radius drops to
    // 12.5, which keeps the corners concentric.
    painter.drawRoundedRect(card.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2),
                            kCornerRadius - lineWidth / 2, kCornerRadius - lineWidth / 2);
}

void ClipboardCard::paintShadow(QPainter& painter, const QRectF& card) const {
    // A soft shadow 3 below the card: a few widening rounded rectangles of falling opacity stand in for
    // the blur.
    const qreal progress = m_selectionProgress;
    const qreal radius = mix(6, 10, progress);
    const qreal opacity = mix(0.11, 0.2, progress);
    constexpr int steps = 6;
    painter.save();
    painter.setPen(Qt::NoPen);
    const QRectF shadow = card.translated(0, 3);
    for (int step = steps; step >= 1; --step) {
        // Each layer has a sixth of the opacity. For a selected card the spreads run from 10 down
        // to about 1.7 at opacity 0.033. Only one layer reaches the outer rim, while all six
        // overlap near the card and add up to about 0.18, which gives the fade.
        const qreal spread = radius * step / steps;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity / steps)));
        // The radius grows with the spread so that the corners of all layers stay concentric.
        painter.drawRoundedRect(shadow.adjusted(-spread, -spread, spread, spread), kCornerRadius + spread,
                                kCornerRadius + spread);
    }
    painter.restore();
}

void ClipboardCard::paintHeader(QPainter& painter, const QRectF& header) const {
    const QColor accent = accentColor();
    painter.fillRect(header, accent);
    const QRectF content =
        header.adjusted(kHeaderPaddingX, kHeaderPaddingY, -kHeaderPaddingX, -kHeaderPaddingY);

    // The source tile at the trailing edge, the pin to its left.
    const QRectF tile(content.right() - kTileSide, content.top(), kTileSide, kTileSide);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.88f));
    painter.drawRoundedRect(tile, kTileRadius, kTileRadius);
    painter.restore();
    if (!m_applicationIcon.isNull()) {
        const QRectF iconRect =
            tile.adjusted(kTileIconInset, kTileIconInset, -kTileIconInset, -kTileIconInset);
        const qreal ratio = painter.device()->devicePixelRatioF();
        // The pixmap can come back smaller than the 18 by 18 asked for (the 24 tile less 3 on each
        // side), so its real size is used for the fitting below.
        const QPixmap icon = m_applicationIcon.pixmap(iconRect.size().toSize(), ratio);
        // Dividing by the ratio turns device pixels into logical size. Scaling with the aspect
        // ratio kept then fits it to the square: a 32 by 16 icon becomes 18 by 9 and is centred in
        // the tile.
        const QSizeF fitted =
            QSizeF(icon.size() / icon.devicePixelRatio()).scaled(iconRect.size(), Qt::KeepAspectRatio);
        const QRectF target(iconRect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawPixmap(target, icon, QRectF(icon.rect()));
    } else {
        const int side = symbolSide(TextStyles::cardTileSymbol);
        drawSymbol(painter, headerSymbolName(m_effectiveKind),
                   tile.center() - QPointF(side / 2.0, side / 2.0), side, accent);
    }
    // The right limit for whatever comes next. It starts left of the tile and moves further left
    // when there is a pin, so the title and time never run under either.
    qreal trailing = tile.left() - kHeaderSpacing;
    if (m_clip.isPinned) {
        const int side = symbolSide(TextStyles::cardPin);
        drawSymbol(painter, QStringLiteral("pin.fill"), QPointF(trailing - side, content.top()), side,
                   Qt::white);
        trailing -= side + kHeaderSpacing;
    }

    // The kind's title over the clip's age.
    const QFont titleFont = TextStyles::cardTitle.font();
    const QFont timeFont = TextStyles::cardTime.font();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF timeMetrics(timeFont);
    // Kept at zero or more, so a header too narrow for its fixed items gives empty text instead of
    // a negative rectangle.
    const qreal textWidth = qMax<qreal>(0, trailing - content.left());
    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    painter.drawText(QRectF(content.left(), content.top(), textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     titleMetrics.elidedText(kindTitle(), Qt::ElideRight, textWidth));
    painter.setFont(timeFont);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.86f));
    painter.drawText(
        QRectF(content.left(), content.top() + titleMetrics.height() + 1, textWidth, timeMetrics.height()),
        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
        timeMetrics.elidedText(m_timeText, Qt::ElideRight, textWidth));
}

void ClipboardCard::paintBody(QPainter& painter, const QRectF& body) const {
    switch (m_bodyStyle) {
    case BodyStyle::image:
        // Already decoded to the body's size, cropped to fill it.
        painter.drawPixmap(body, m_thumbnail, QRectF(m_thumbnail.rect()));
        return;
    case BodyStyle::text:
        paintTextBody(painter, body);
        return;
    case BodyStyle::file:
        paintFileBody(painter, body);
        return;
    }
}

void ClipboardCard::paintTextBody(QPainter& painter, const QRectF& body) const {
    const QFont font = TextStyles::cardText.font();
    const QFontMetricsF metrics(font);
    const QRectF area =
        body.adjusted(kTextBodyPadding, kTextBodyPadding, -kTextBodyPadding, -kTextBodyPadding);
    painter.setFont(font);
    painter.setPen(TextColors::primary);
    qreal y = area.top();
    for (const WrappedLine& line : wrapText(m_bodyText, font, area.width(), kTextBodyMaximumLines)) {
        if (y + metrics.height() > area.bottom() + kTextLineSpacing)
            break;
        // Drawing at a point places the baseline there, so the ascent is added to the line's top.
        painter.drawText(QPointF(area.left(), y + metrics.ascent()), line.text);
        y += metrics.height() + kTextLineSpacing;
    }
}

void ClipboardCard::paintFileBody(QPainter& painter, const QRectF& body) const {
    const QRectF area =
        body.adjusted(kFileBodyPadding, kFileBodyPadding, -kFileBodyPadding, -kFileBodyPadding);
    const int symbol = TextStyles::cardFileSymbol.pixelSize;
    const QFont font = TextStyles::cardFileName.font();
    const QFontMetricsF metrics(font);
    const QList<WrappedLine> lines = wrapText(m_bodyText, font, area.width(), kFileNameMaximumLines);
    // Symbol, gap and name lines are centred as one block. A 40 high symbol over two lines of 16
    // makes 84, so the block starts 42 above the middle; a one-line name moves everything down by
    // 8.
    const qreal height = symbol + kFileBodySpacing + lines.size() * metrics.height();
    qreal y = area.center().y() - height / 2;
    drawSymbol(painter, QStringLiteral("doc.fill"), QPointF(area.center().x() - symbol / 2.0, y), symbol,
               accentColor());
    y += symbol + kFileBodySpacing;
    painter.setFont(font);
    painter.setPen(TextColors::primary);
    for (const WrappedLine& line : lines) {
        // Centred by its own measured width, so lines of different length share the same middle.
        painter.drawText(QPointF(area.center().x() - line.width / 2, y + metrics.ascent()), line.text);
        y += metrics.height();
    }
}

void ClipboardCard::paintFooter(QPainter& painter, const QRectF& footer) const {
    const QRectF content = footer.adjusted(kFooterPaddingX, 0, -kFooterPaddingX, 0);
    const QFont font = TextStyles::cardFooter.font();
    const QFont badgeFont = TextStyles::cardBadge.font();
    const QFontMetricsF metrics(font);
    const QFontMetricsF badgeMetrics(badgeFont);
    painter.setPen(TextColors::secondary);

    // Filled from the right: badge, sync symbol, then the source label in the remaining width. An
    // empty badge takes no room and the symbol moves to the edge.
    qreal trailing = content.right();
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const qreal width = badgeMetrics.horizontalAdvance(badge);
        painter.setFont(badgeFont);
        painter.drawText(QRectF(trailing - width, content.top(), width, content.height()),
                         Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, badge);
        trailing -= width + kFooterSpacing;
    }
    const int side = symbolSide(TextStyles::cardFooter);
    drawSymbol(painter, syncSymbolName(), QPointF(trailing - side, content.center().y() - side / 2.0), side,
               TextColors::secondary);
    trailing -= side + kFooterSpacing;

    const qreal labelWidth = qMax<qreal>(0, trailing - content.left());
    painter.setFont(font);
    painter.drawText(QRectF(content.left(), content.top(), labelWidth, content.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     metrics.elidedText(sourceLabel(), Qt::ElideRight, labelWidth));
}
