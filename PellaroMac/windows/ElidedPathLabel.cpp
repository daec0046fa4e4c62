/*
 * Keeps the full path in m_path and the tooltip, while the label's own text is only what fits the
 * current width. Setting a path and resizing both lead to elide, and copying reads m_path, so
 * shortening never reaches the clipboard.
 */
#include "windows/ElidedPathLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

ElidedPathLabel::ElidedPathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFocusPolicy(Qt::ClickFocus);
    // The width hint is ignored so that a long path cannot widen the row, nor a shortened one
    // shrink it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    copyHandler = [](const QString& path) { QGuiApplication::clipboard()->setText(path); };
}

void ElidedPathLabel::setPath(const QString& path) {
    if (path == m_path && !text().isEmpty())
        return;
    m_path = path;
    setToolTip(path);
    elide();
}

QSize ElidedPathLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedPathLabel::copyPath() {
    if (copyHandler)
        copyHandler(m_path);
}

void ElidedPathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedPathLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QCoreApplication::translate("ElidedPathLabel", "Copy"), this, [this] { copyPath(); });
    menu.exec(event->globalPos());
}

void ElidedPathLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copyPath();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidedPathLabel::elide() {
    const int width = contentsRect().width();
    // Without a width yet, the whole path is set, and the next resize shortens it.
    const QString shown = width > 0 ? fontMetrics().elidedText(m_path, Qt::ElideMiddle, width) : m_path;
    // Setting a label's text asks for a new layout, so an unchanged text is left alone.
    if (shown != text())
        setText(shown);
}
