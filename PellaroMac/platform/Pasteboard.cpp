#include "platform/Pasteboard.h"

#include "platform/X11SelectionReader.h"
#include "platform/X11ServerTime.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QVariant>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

QClipboard* clipboard() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

QByteArray uriListLine(const QByteArray& uri) {
    return uri + QByteArrayLiteral("\r\n");
}

// Notes when Qt is about to handle the property change we asked for on our window.
class PropertyChangeWatch final : public QAbstractNativeEventFilter {
public:
    PropertyChangeWatch(xcb_window_t window, xcb_atom_t atom) : m_window(window), m_atom(atom) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~PropertyChangeWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool seen() const { return m_seen; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        if (X11ServerTime::answeredTime(static_cast<const xcb_generic_event_t*>(message), m_window, m_atom))
            m_seen = true;
        return false;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_atom;
    bool m_seen = false;
};

} // namespace

void Pasteboard::Item::setData(const QString& type, const QByteArray& data) {
    for (Representation& representation : representations) {
        if (representation.type == type) {
            representation.data = data;
            return;
        }
    }
    representations.append(Representation{type, data});
}

void Pasteboard::Item::setString(const QString& text) {
    setData(stringType, text.toUtf8());
}

void Pasteboard::Item::setURLString(const QString& text) {
    // A URI list holds one encoded URI a line: the white space a link's text may carry stays out of
    // it, and characters outside ASCII are percent-encoded as readers expect.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    setData(fileURLType, uriListLine(url.isValid() ? url.toEncoded() : text.trimmed().toUtf8()));
}

void Pasteboard::Item::setFileURL(const QUrl& url) {
    const QByteArray encoded = url.toEncoded();
    setData(fileURLType, uriListLine(encoded));
    setData(fileManagerCopyType, QByteArrayLiteral("copy\n") + encoded);
}

Pasteboard::Pasteboard() {
    if (QClipboard* board = clipboard()) {
        m_connection = QObject::connect(board, &QClipboard::changed, [this](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            ++m_changeCount;
            if (onChangeCountRise)
                onChangeCountRise();
        });
    }
}

Pasteboard::~Pasteboard() {
    QObject::disconnect(m_connection);
}

QStringList Pasteboard::types() const {
    return beginReading().types();
}

std::optional<QByteArray> Pasteboard::data(const QString& type) const {
    return beginReading().data(type);
}

std::optional<QString> Pasteboard::string() const {
    return beginReading().string();
}

QList<QUrl> Pasteboard::fileURLs() const {
    return beginReading().fileURLs();
}

std::optional<QImage> Pasteboard::image() const {
    return beginReading().image();
}

bool Pasteboard::write(const Item& item) {
    QClipboard* board = clipboard();
    if (!board)
        return false;
    const auto offer = [board, &item] {
        // The clipboard takes the data over; Qt ignores a second offer of the same object.
        auto* mime = new QMimeData;
        for (const Item::Representation& representation : item.representations)
            mime->setData(representation.type, representation.data);
        board->setMimeData(mime, QClipboard::Clipboard);
        // Asks the X server who owns the selection now: setting the owner can be refused, and Qt's
        // own ownership flag would not tell.
        return board->mimeData(QClipboard::Clipboard) == mime;
    };
    if (offer())
        return true;
    // The X server refuses an owner whose timestamp is older than the current owner's, and Qt stamps
    // with the last event it saw, which may predate another application's copy. Let Qt see a current
    // time, then try once more.
    return refreshServerTime() && offer();
}

bool Pasteboard::refreshServerTime() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    if (!m_timeWindow) {
        m_timeWindow = std::make_unique<QWindow>();
        m_timeWindow->create();
        static const char name[] = "_PELLARO_PASTEBOARD_TIME";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(sizeof name - 1), name), nullptr);
        m_timeAtom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
    }
    const auto window = xcb_window_t(m_timeWindow->winId());
    if (m_timeAtom == XCB_ATOM_NONE || window == XCB_WINDOW_NONE)
        return false;
    // The answer, on one of Qt's windows, moves Qt's idea of the server time forward once Qt handles it.
    PropertyChangeWatch watch(window, m_timeAtom);
    X11ServerTime::requestTime(connection, window, m_timeAtom);
    const QDeadlineTimer deadline(2000);
    while (!watch.seen() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    return watch.seen();
}
