#pragma once

#include "platform/ApplicationIdentifierResolver.h"
#include "platform/DesktopEntry.h"
#include "platform/RunningApplication.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class NotificationCenter;
class QSocketNotifier;
struct xcb_connection_t;

// The applications on the X display and which one is in front, from the window manager's EWMH
// properties. Watches the root window on an X connection of its own: selecting root events through
// Qt's connection would replace the event mask Qt relies on. Without an X display (or under a Qt
// platform other than xcb) it reports no application and no events.
class Workspace final {
public:
    // Posted on notificationCenter() when another window becomes active; the object is the
    // RunningApplication behind it. A desktop without an active window posts nothing.
    static inline const QString didActivateApplicationNotification =
        QStringLiteral("com.brisden.pellaro.workspace.did-activate-application");
    // The identifier this program's own windows are reported under.
    static inline const QString& currentApplicationIdentifier =
        RunningApplication::currentApplicationIdentifier;

    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Whether an X display with a window manager's root window is being watched.
    bool isConnected() const;
    NotificationCenter& notificationCenter() const { return *m_notificationCenter; }

    // The application of the active window; none when no window is active or there is no display.
    std::optional<RunningApplication> frontmostApplication();
    // One record per process with a managed window (per window when its process is unknown), in the
    // window manager's order; this program's own windows are left out.
    QList<RunningApplication> runningApplications();
    // The most recently activated application that is not this program.
    std::optional<RunningApplication> lastActivatedApplication() const { return m_lastActivated; }
    // The record of one window; none when the window is gone.
    std::optional<RunningApplication> application(quint32 window);

    // Asks the window manager to bring the application's window to the front, as a pager would, with
    // a current server timestamp so focus-stealing prevention lets it through. Returns whether the
    // request went out (the window still exists).
    bool activate(const RunningApplication& application);

private:
    struct Connection;

    void readEvents();
    void drainQueuedEvents();
    void handleEvents(bool readSocket);
    void handleEvent(const void* event);
    void activeWindowChanged();
    std::optional<quint32> activeWindow();
    std::optional<RunningApplication> record(quint32 window);
    quint32 serverTimestamp();

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<NotificationCenter> m_notificationCenter;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<RunningApplication> m_lastActivated;
    bool m_handlingEvents = false;
    ApplicationIdentifierResolver m_resolver;
};
