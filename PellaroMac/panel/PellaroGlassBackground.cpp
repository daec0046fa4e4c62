/*
 * Fills a rounded rectangle with a vertical gradient, in see-through or opaque colours. The choice
 * needs both a compositing manager, cached in m_compositing, and an alpha channel on the window.
 * prepareWindow must run before the native window exists to request that channel; each show then
 * refreshes the cached answer, and painting only reads it.
 */
#include "panel/PellaroGlassBackground.h"

#include "platform/X11.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

// A light material: mostly white over what lies behind, a little deeper toward the bottom.
const QColor kTranslucentTop = QColor::fromRgbF(0.97f, 0.97f, 0.98f, 0.78f);
const QColor kTranslucentBottom = QColor::fromRgbF(0.93f, 0.93f, 0.95f, 0.84f);
const QColor kOpaqueTop = QColor::fromRgbF(0.95f, 0.95f, 0.96f, 1.0f);
const QColor kOpaqueBottom = QColor::fromRgbF(0.91f, 0.91f, 0.93f, 1.0f);

} // namespace

PellaroGlassBackground::PellaroGlassBackground(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    refreshCompositing();
}

bool PellaroGlassBackground::compositingManagerRunning() {
    xcb_connection_t* connection = X11::connection();
    if (!connection)
        return false;
    // The selection is named per screen: screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(X11::screenNumber());
    const xcb_atom_t atom = X11::atom(name.constData());
    if (atom == XCB_ATOM_NONE)
        return false;
    // Waits for the server's answer, so this is a round trip and is kept out of painting.
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_NONE;
    // xcb allocates replies with malloc and leaves them to the caller, so the owner is read first
    // and the reply then freed.
    std::free(reply);
    return owned;
}

void PellaroGlassBackground::refreshCompositing() {
    m_compositing = compositingManagerRunning();
}

bool PellaroGlassBackground::isTranslucent() const {
    // Without an alpha channel in the window, see-through pixels would show black.
    return m_compositing && window()->testAttribute(Qt::WA_TranslucentBackground);
}

void PellaroGlassBackground::prepareWindow() {
    QWidget* top = window();
    // Does nothing while the backing has no parent window, or once the native window is created
    // and its visual is fixed.
    if (top == this || top->testAttribute(Qt::WA_WState_Created))
        return;
    refreshCompositing();
    if (m_compositing)
        top->setAttribute(Qt::WA_TranslucentBackground);
}

void PellaroGlassBackground::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCompositing();
}

void PellaroGlassBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool translucent = isTranslucent();
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, translucent ? kTranslucentTop : kOpaqueTop);
    gradient.setColorAt(1, translucent ? kTranslucentBottom : kOpaqueBottom);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, gradient);
}
