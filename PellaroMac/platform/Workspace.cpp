/*
 * Follows the active window on a private X connection and turns window ids into application
 * records. A socket notifier leads to handleEvents(), where a change of the root's active-window
 * property makes record() look up the window, updates the last activated application and posts a
 * notification. Lookups wait for replies on the same connection, and that wait can pull events off
 * the socket without waking the notifier again. For this reason the public lookups and activate()
 * drain queued events once they have used the connection. Without a connection they return empty
 * results or false.
 */
#include "platform/Workspace.h"

#include "platform/NotificationCenter.h"
#include "platform/X11ServerTime.h"
#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QVariant>
#include <cstdlib>
#include <deque>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace {

constexpr quint32 noWindow = XCB_WINDOW_NONE;
// Longest text property we read (application ids, class names); longer values are no identifier.
constexpr uint32_t maximumPropertyWords = 1024;
// The cast fails for a plain QCoreApplication or none at all, so only a GUI application is asked
// for its platform name.
bool onXcbPlatform() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// Owns the connection and everything set up on it. The constructor may drop it half built, so the
// destructor checks how far the setup came.
struct Workspace::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    int screenNumber = 0;
    xcb_window_t root = XCB_WINDOW_NONE;
    // A window of our own whose property changes give us current server timestamps.
    xcb_window_t timestampWindow = XCB_WINDOW_NONE;
    xcb_atom_t gtkApplicationID = XCB_ATOM_NONE;
    xcb_atom_t kdeDesktopFile = XCB_ATOM_NONE;
    xcb_atom_t timestampProperty = XCB_ATOM_NONE;
    // Events read while waiting for a particular one; handled in order afterwards.
    std::deque<XcbReply<xcb_generic_event_t>> pending;

    ~Connection() {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection)
            xcb_disconnect(connection);
    }

    // xcb_connect() returns an object even when it fails, so the pointer alone proves nothing. An
    // error, once set, stays for the life of the connection.
    bool healthy() const { return connection && xcb_connection_has_error(connection) == 0; }

    // Waits for a round trip to the server. The 0 lets the server create an atom for a name it
    // does not know yet.
    xcb_atom_t intern(const char* name) {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // A text property (STRING or UTF8_STRING) as raw bytes; none when the window is gone.
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t atom) {
        // An atom that could not be interned reads as an empty property. No value at all is kept
        // for a failed request, which callers take to mean that the window is gone.
        if (atom == XCB_ATOM_NONE)
            return QByteArray();
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maximumPropertyWords);
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
        std::free(error);
        if (!reply)
            return std::nullopt;
        // The limit is 1024 words, or 4096 bytes. A property of 5000 bytes leaves bytes_after at
        // 904 and reads as empty, so a cut-off text is never used.
        if (reply->format != 8 || reply->bytes_after > 0)
            return QByteArray();
        // Copies the bytes, because the reply that holds them is freed on return.
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }
};

// Works on a local connection and hands it to m_connection only when the setup is complete; each
// early return leaves the workspace disconnected but usable.
Workspace::Workspace() : m_notificationCenter(std::make_unique<NotificationCenter>()) {
    if (!onXcbPlatform() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    auto connection = std::make_unique<Connection>();
    connection->connection = xcb_connect(nullptr, &connection->screenNumber);
    if (!connection->healthy())
        return;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection->connection, &connection->ewmh);
    if (!cookies || !xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr))
        return;
    connection->ewmhReady = true;
    // Checked before the number is used as an index into the screens.
    if (connection->screenNumber < 0 || connection->screenNumber >= connection->ewmh.nb_screens)
        return;
    connection->root = connection->ewmh.screens[connection->screenNumber]->root;
    connection->gtkApplicationID = connection->intern("_GTK_APPLICATION_ID");
    connection->kdeDesktopFile = connection->intern("_KDE_NET_WM_DESKTOP_FILE");
    connection->timestampProperty = connection->intern("_PELLARO_TIMESTAMP");

    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection->connection, connection->root, XCB_CW_EVENT_MASK, &rootMask);
    // This window is never mapped; the server reports property changes on it all the same.
    connection->timestampWindow = xcb_generate_id(connection->connection);
    const uint32_t windowMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection->connection, XCB_COPY_FROM_PARENT, connection->timestampWindow,
                      connection->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &windowMask);
    xcb_flush(connection->connection);
    if (!connection->healthy())
        return;

    m_connection = std::move(connection);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection->connection),
                                                   QSocketNotifier::Read);
    // The notifier is also the context object, so the lambda and its captured this go away with
    // it.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readEvents(); });
    // Replies awaited since the root's events were selected may already have queued some.
    drainQueuedEvents();
}

// Defaulted here because unique_ptr needs the complete Connection. Members are destroyed in
// reverse order of declaration, so the notifier is gone before the connection closes the
// descriptor it watches.
Workspace::~Workspace() = default;

bool Workspace::isConnected() const {
    return m_connection && m_connection->healthy();
}

void Workspace::readEvents() {
    // The descriptor of a broken connection can stay readable and fire the notifier endlessly, so
    // it is switched off for good.
    if (!isConnected()) {
        if (m_notifier)
            m_notifier->setEnabled(false);
        return;
    }
    handleEvents(true);
}

void Workspace::drainQueuedEvents() {
    if (isConnected())
        handleEvents(false);
}

// Handles events until none is left; readSocket decides whether new data is read or just what xcb
// has already queued. A nested call, such as a lookup made by a notification's receiver, returns
// at once and leaves its events to the loop already running.
void Workspace::handleEvents(bool readSocket) {
    if (m_handlingEvents)
        return;
    m_handlingEvents = true;
    for (;;) {
        XcbReply<xcb_generic_event_t> event;
        // Events set aside by serverTimestamp() are older than those in xcb's queue, so they come
        // first.
        if (!m_connection->pending.empty()) {
            event = std::move(m_connection->pending.front());
            m_connection->pending.pop_front();
        } else if (readSocket) {
            event.reset(xcb_poll_for_event(m_connection->connection));
        } else {
            // Events that replies already pulled in never wake the notifier again.
            event.reset(xcb_poll_for_queued_event(m_connection->connection));
        }
        if (!event)
            break;
        handleEvent(event.get());
    }
    m_handlingEvents = false;
}

void Workspace::handleEvent(const void* rawEvent) {
    const auto* event = static_cast<const xcb_generic_event_t*>(rawEvent);
    // The top bit marks an event sent by another client: 0x9c & 0x7f = 0x1c, still a property
    // change. Errors have type 0 and are dropped here.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->window == m_connection->root && notify->atom == m_connection->ewmh._NET_ACTIVE_WINDOW)
        activeWindowChanged();
}

void Workspace::activeWindowChanged() {
    // The event tells only that the property changed, so its present value is read. After two
    // quick changes, from A to B to C, both events may report C.
    const std::optional<quint32> window = activeWindow();
    // Focus on the desktop itself is no activation: the application worked in last stays the last.
    // Every other change counts, also to a window id seen before: the server reuses the ids of
    // windows that are gone.
    if (!window || *window == noWindow)
        return;
    // No record means the window closed in the meantime; nothing is posted then.
    const std::optional<RunningApplication> activated = record(*window);
    if (!activated)
        return;
    // A switch to this program is still posted, but the last activated application stays the one
    // used before it.
    if (activated->bundleIdentifier != currentApplicationIdentifier)
        m_lastActivated = activated;
    m_notificationCenter->post(didActivateApplicationNotification, QVariant::fromValue(*activated));
}

// No value means the property could not be read; noWindow means it was read and names no window.
// This does not drain events, as it also runs while one is being handled.
std::optional<quint32> Workspace::activeWindow() {
    if (!isConnected())
        return std::nullopt;
    const xcb_get_property_cookie_t cookie =
        xcb_ewmh_get_active_window(&m_connection->ewmh, m_connection->screenNumber);
    xcb_window_t window = noWindow;
    if (!xcb_ewmh_get_active_window_reply(&m_connection->ewmh, cookie, &window, nullptr))
        return std::nullopt;
    return window;
}

std::optional<RunningApplication> Workspace::frontmostApplication() {
    const std::optional<quint32> window = activeWindow();
    std::optional<RunningApplication> result;
    if (window && *window != noWindow)
        result = record(*window);
    // The result is fixed before the drain, which may itself change m_lastActivated.
    drainQueuedEvents();
    return result;
}

QList<RunningApplication> Workspace::runningApplications() {
    QList<RunningApplication> result;
    if (!isConnected())
        return result;
    const xcb_get_property_cookie_t cookie =
        xcb_ewmh_get_client_list(&m_connection->ewmh, m_connection->screenNumber);
    xcb_ewmh_get_windows_reply_t clients{};
    if (!xcb_ewmh_get_client_list_reply(&m_connection->ewmh, cookie, &clients, nullptr)) {
        drainQueuedEvents();
        return result;
    }
    QList<quint32> windows;
    for (uint32_t index = 0; index < clients.windows_len; ++index)
        windows.append(clients.windows[index]);
    // The ids are copied by now, so the reply can be released before the slower lookups.
    xcb_ewmh_get_windows_reply_wipe(&clients);

    QList<qint64> seenProcesses;
    for (const quint32 window : windows) {
        const std::optional<RunningApplication> found = record(window);
        if (!found || found->bundleIdentifier == currentApplicationIdentifier)
            continue;
        // The first window of a process stands for it. Windows 1 and 2 of process 50 and windows 3
        // and 4 without a process id give records for 1, 3 and 4.
        if (found->processIdentifier) {
            if (seenProcesses.contains(*found->processIdentifier))
                continue;
            seenProcesses.append(*found->processIdentifier);
        }
        result.append(*found);
    }
    drainQueuedEvents();
    return result;
}

std::optional<RunningApplication> Workspace::application(quint32 window) {
    std::optional<RunningApplication> result = record(window);
    drainQueuedEvents();
    return result;
}

// Builds a record from the window's properties without draining events, since event handling calls
// it too; public callers drain afterwards. WM_CLASS is read first because it doubles as the test
// for existence: a window without it gets a record, a closed one none.
std::optional<RunningApplication> Workspace::record(quint32 window) {
    if (!isConnected() || window == noWindow)
        return std::nullopt;
    Connection& x = *m_connection;
    const std::optional<QByteArray> windowClass = x.property(window, XCB_ATOM_WM_CLASS);
    if (!windowClass)
        return std::nullopt;
    // WM_CLASS holds the instance name and the class name, each ending in a NUL.
    const QList<QByteArray> classParts = windowClass->split('\0');
    // value() gives an empty string for a missing part, so an absent or short WM_CLASS needs no
    // check.
    const QString instanceName = QString::fromUtf8(classParts.value(0)).trimmed();
    const QString className = QString::fromUtf8(classParts.value(1)).trimmed();

    RunningApplication application;
    application.window = window;
    uint32_t pid = 0;
    // A process id of 0 counts as unknown.
    if (xcb_ewmh_get_wm_pid_reply(&x.ewmh, xcb_ewmh_get_wm_pid(&x.ewmh, window), &pid, nullptr) && pid > 0)
        application.processIdentifier = qint64(pid);

    // Our own windows get the fixed identifier and skip the resolver and the desktop entry.
    if (RunningApplication::isOwnProcess(application.processIdentifier)) {
        application.bundleIdentifier = currentApplicationIdentifier;
        application.localizedName = QGuiApplication::applicationDisplayName();
        return application;
    }

    // If the window closes from here on, these merely stay empty and the record is built from what
    // is known.
    const QString gtkApplicationID = QString::fromUtf8(x.property(window, x.gtkApplicationID).value_or(""));
    const QString kdeDesktopFile = QString::fromUtf8(x.property(window, x.kdeDesktopFile).value_or(""));
    const QString identifier = m_resolver.identifier(
        {gtkApplicationID, application.processIdentifier, kdeDesktopFile, instanceName, className});
    if (!identifier.isEmpty()) {
        application.bundleIdentifier = identifier;
        // Name and icon belong to the identifier's own entry, never to one the class merely resembles.
        application.desktopEntry = DesktopEntry::find(identifier);
    }
    if (application.desktopEntry && !application.desktopEntry->name.isEmpty())
        application.localizedName = application.desktopEntry->name;
    else if (!className.isEmpty())
        application.localizedName = className;
    else if (!instanceName.isEmpty())
        application.localizedName = instanceName;
    return application;
}

// Needs a live connection and blocks until the server answers the property change. When the
// connection fails while waiting, the result is XCB_CURRENT_TIME.
quint32 Workspace::serverTimestamp() {
    Connection& x = *m_connection;
    X11ServerTime::requestTime(x.connection, x.timestampWindow, x.timestampProperty);
    for (;;) {
        XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(x.connection));
        if (!event)
            return XCB_CURRENT_TIME;
        if (const auto time =
                X11ServerTime::answeredTime(event.get(), x.timestampWindow, x.timestampProperty))
            return *time;
        // Kept for handleEvents(); dropping it could lose a change of the active window.
        x.pending.push_back(std::move(event));
    }
}

bool Workspace::activate(const RunningApplication& application) {
    if (!isConnected() || application.window == noWindow)
        return false;
    Connection& x = *m_connection;
    // Make sure the window still exists, so a request for a closed one reports failure.
    if (!x.property(application.window, XCB_ATOM_WM_CLASS)) {
        drainQueuedEvents();
        return false;
    }
    const quint32 timestamp = serverTimestamp();
    const xcb_window_t current = activeWindow().value_or(noWindow);
    // The source type marks the request as coming from a pager, not from the application itself.
    xcb_ewmh_request_change_active_window(&x.ewmh, x.screenNumber, application.window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, timestamp, current);
    xcb_flush(x.connection);
    // Shows that the connection survived the flush, not that the window manager obeyed.
    const bool sent = x.healthy();
    drainQueuedEvents();
    return sent;
}
