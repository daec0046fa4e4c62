/*
 * Keeps one message box in step with an optional text that it pulls from a provider. refresh()
 * compares text and box, then opens, updates or closes it. When the box finishes in another way,
 * dismissed() runs the clear handler. The m_closingByRefresh flag tells the two endings apart.
 */
#include "platform/OptionalTextAlert.h"

#include <QMessageBox>

#include <QEvent>
#include <QMessageBox>
#include <QWidget>

OptionalTextAlert::OptionalTextAlert(QWidget* window, QString title, TextProvider textProvider,
                                     ClearHandler clearHandler)
    : QObject(window), m_window(window), m_title(std::move(title)), m_textProvider(std::move(textProvider)),
      m_clearHandler(std::move(clearHandler)) {
    // The window that shows later shows the text that came meanwhile.
    m_window->installEventFilter(this);
}

OptionalTextAlert::~OptionalTextAlert() {
    if (m_box) {
        m_closingByRefresh = true;
        delete m_box;
    }
}

void OptionalTextAlert::refresh() {
    const std::optional<QString> text = m_textProvider ? m_textProvider() : std::nullopt;
    if (!text) {
        if (m_box) {
            // done() emits finished synchronously, so the flag must be up first; otherwise
            // dismissed() would run the clear handler for a text already gone.
            m_closingByRefresh = true;
            m_box->done(QMessageBox::Ok);
            m_closingByRefresh = false;
            m_box->deleteLater();
            // deleteLater() leaves the pointer set until the event loop runs, and a refresh()
            // before then would write into the closed box.
            m_box = nullptr;
        }
        return;
    }
    if (m_box) {
        m_box->setText(*text);
        return;
    }
    if (!m_window->isVisible())
        return;
    auto* box = new QMessageBox(m_window->window());
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(m_title);
    box->setTextFormat(Qt::PlainText);
    box->setText(*text);
    box->setStandardButtons(QMessageBox::Ok);
    connect(box, &QMessageBox::finished, this, [this] { dismissed(); });
    m_box = box;
    box->open();
}

void OptionalTextAlert::dismissed() {
    if (m_closingByRefresh)
        return;
    // The box goes first, so a text set again by the clear handler's observers opens a new one.
    if (m_box)
        m_box->deleteLater();
    m_box = nullptr;
    if (m_clearHandler)
        m_clearHandler();
}

bool OptionalTextAlert::eventFilter(QObject* watched, QEvent* event) {
    // Queued, so the box opens after the window has handled its show event.
    if (watched == m_window && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
