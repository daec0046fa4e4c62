/*
 * Lays out a magnifying glass, a borderless line edit and a clear button in a row over a capsule
 * it paints itself. The line edit holds the search text and its textChanged signal drives the
 * clear button's visibility. Clicking that button clears the edit, which emits textChanged again
 * and so hides the button without further code.
 */
#include "panel/PanelSearchField.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace {

constexpr const char* kPlaceholder = QT_TRANSLATE_NOOP("ClipboardHistoryView", "Search");
constexpr int kPaddingX = 11;
constexpr int kPaddingY = 7;
constexpr int kSpacing = 7;

} // namespace

PanelSearchField::PanelSearchField(QWidget* parent)
    : QWidget(parent), m_symbol(new QLabel(this)), m_lineEdit(new QLineEdit(this)),
      m_clearButton(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
    layout->setSpacing(kSpacing);

    // The icon side follows the text style, with two pixels added; the clear button below is two
    // pixels larger still, leaving a margin around its icon.
    const int symbolSide = TextStyles::searchSymbol.pixelSize + 2;
    SymbolIcon::setSymbolName(m_symbol, QStringLiteral("magnifyingglass"));
    m_symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("magnifyingglass"), symbolSide,
                                           TextColors::secondary, devicePixelRatioF()));
    m_symbol->setFixedSize(symbolSide, symbolSide);

    m_lineEdit->setObjectName(QStringLiteral("search"));
    m_lineEdit->setPlaceholderText(QCoreApplication::translate("ClipboardHistoryView", kPlaceholder));
    // The frame, the focus ring and the background of the edit are all switched off so that only
    // the capsule painted behind it shows.
    m_lineEdit->setFrame(false);
    m_lineEdit->setFont(TextStyles::searchField.font());
    m_lineEdit->setFixedWidth(fieldWidth);
    m_lineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_lineEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));

    m_clearButton->setObjectName(QStringLiteral("clearSearch"));
    SymbolIcon::setSymbolName(m_clearButton, QStringLiteral("xmark.circle.fill"));
    m_clearButton->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("xmark.circle.fill"), symbolSide,
                                                    TextColors::tertiary, devicePixelRatioF())));
    m_clearButton->setAutoRaise(true);
    // Without focus of its own, a click on the button leaves the keyboard in the line edit and the
    // user can type on at once.
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setFixedSize(symbolSide + 2, symbolSide + 2);
    m_clearButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The field starts empty and textChanged fires only on a change, so the initial state is set
    // by hand. The layout gives a hidden button no room.
    m_clearButton->setVisible(false);

    layout->addWidget(m_symbol);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_clearButton);
    connect(m_clearButton, &QToolButton::clicked, m_lineEdit, &QLineEdit::clear);
    // Shown while the field holds anything at all, white space included.
    connect(m_lineEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_clearButton->setVisible(!text.isEmpty()); });
}

void PanelSearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.52f));
    const QRectF bounds(rect());
    // A radius of half the height turns the short sides into full semicircles.
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
}
