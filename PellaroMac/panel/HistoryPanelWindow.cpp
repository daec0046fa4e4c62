#include "panel/HistoryPanelWindow.h"

#include "panel/HistoryPanelGeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <utility>

HistoryPanelWindow::HistoryPanelWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_slide(new QWidget(this)) {
    setObjectName(identifier);
    setWindowTitle(title);
    resize(initialWidth, initialHeight);
    auto* layout = new QVBoxLayout(m_slide);
    layout->setContentsMargins(0, 0, 0, 0);
    layOutContent();
    // Followed application-wide rather than through the panel's own activation: once one of its
    // dialogs is in front, the panel is no longer active, and focus moving on from the dialog to
    // another application would reach the panel as no event at all.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &HistoryPanelWindow::focusMoved);
}

HistoryPanelWindow::~HistoryPanelWindow() = default;

void HistoryPanelWindow::setContentView(QWidget* view) {
    if (view == m_contentView)
        return;
    delete m_contentView;
    m_contentView = view;
    if (view)
        m_slide->layout()->addWidget(view);
}

void HistoryPanelWindow::setSlideOffset(qreal offset) {
    m_slideOffset = offset;
    layOutContent();
}

void HistoryPanelWindow::layOutContent() {
    const int offset = static_cast<int>(std::lround(m_slideOffset));
    m_slide->setGeometry(0, offset, width(), height());
    // The shape is the part of the rounded content that lies inside the window. An empty region would
    // clear the shape and show the whole window, so a content wholly out of view gets a shape that
    // lies outside the window instead.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, offset, width(), height()), HistoryPanelGeometry::cornerRadius,
                           HistoryPanelGeometry::cornerRadius);
    const QRegion visible = QRegion(rounded.toFillPolygon().toPolygon()).intersected(rect());
    setMask(visible.isEmpty() ? QRegion(-1, -1, 1, 1) : visible);
}

bool HistoryPanelWindow::ownsWindow(const QWidget* window) const {
    for (const QWidget* widget = window; widget; widget = widget->parentWidget()) {
        if (widget == this)
            return true;
    }
    return false;
}

void HistoryPanelWindow::closeEvent(QCloseEvent* event) {
    if (shouldCloseHandler && !shouldCloseHandler()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void HistoryPanelWindow::focusMoved() {
    // Focus on the panel itself, or on an alert of its own (a dialog whose parent is the panel), keeps
    // it up; moving from there to anything else, another application included (no active window of
    // ours), makes it lose key. Focus changes elsewhere while it comes up are none of its business.
    const QWidget* active = QApplication::activeWindow();
    const bool hasFocus = active && ownsWindow(active);
    const bool hadFocus = std::exchange(m_hasFocus, hasFocus);
    if (!isVisible() || hasFocus || !hadFocus)
        return;
    if (onResignKey)
        onResignKey();
}

void HistoryPanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutContent();
}
