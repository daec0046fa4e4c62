/*
 * Stacks a symbol and two lines of text in the middle of the widget. The constructor fixes the
 * layout, fonts and colours once, and setContent then only swaps what the labels show. The labels
 * are the only store: the getters read the texts back from them, and the symbol's name is kept
 * through SymbolIcon on its label.
 */
#include "panel/PanelEmptyState.h"

#include "platform/SymbolIcon.h"
#include "platform/TextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

PanelEmptyState::PanelEmptyState(QWidget* parent)
    : QWidget(parent), m_symbol(new QLabel(this)), m_title(new QLabel(this)),
      m_description(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    // Equal stretches above and below the labels share the spare height, which keeps the group
    // vertically centred.
    layout->addStretch(1);
    for (QLabel* label : {m_symbol, m_title, m_description}) {
        label->setAlignment(Qt::AlignCenter);
        // Plain text keeps a title or description that looks like markup from being rendered as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    m_title->setObjectName(QStringLiteral("emptyTitle"));
    m_description->setObjectName(QStringLiteral("emptyDescription"));
    m_title->setFont(TextStyles::emptyStateTitle.font());
    m_description->setFont(TextStyles::emptyStateDescription.font());
    QPalette palette = m_description->palette();
    palette.setColor(QPalette::WindowText, TextColors::secondary);
    m_description->setPalette(palette);
    m_symbol->setPalette(palette);
}

void PanelEmptyState::setContent(const QString& title, const QString& symbolName,
                                 const QString& description) {
    m_title->setText(title);
    m_description->setText(description);
    // The pixmap is rendered again only for a different symbol, so repeated calls that change just
    // the texts stay cheap.
    if (symbolName != SymbolIcon::symbolName(m_symbol)) {
        SymbolIcon::setSymbolName(m_symbol, symbolName);
        m_symbol->setPixmap(SymbolIcon::pixmap(symbolName, TextStyles::emptyStateSymbol.pixelSize,
                                               TextColors::secondary, devicePixelRatioF()));
    }
}

QString PanelEmptyState::title() const {
    return m_title->text();
}

QString PanelEmptyState::description() const {
    return m_description->text();
}

QString PanelEmptyState::symbolName() const {
    return SymbolIcon::symbolName(m_symbol);
}
