#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <xcb/xcb.h>

// Reads the CLIPBOARD selection of another X client on a connection of its own, with a bound on
// what it takes: a value over the caller's bound is given up without being held (an INCR transfer
// whose size hint is already over it is not started at all), and every read ends by a deadline.
// Qt's own clipboard reads whole values whatever their size and waits seconds for an owner that
// never answers, on the thread that runs the program.
//
// Never used to read a selection this process owns: the owner's answer would have to come from the
// event loop that is blocked in the read.
class X11SelectionReader final {
public:
    enum class Outcome {
        value,
        // The owner offers no such target, or refused it.
        absent,
        // Over the bound; nothing of it is kept.
        tooLarge,
        // The owner did not answer in time.
        timedOut,
        // No connection, or the X server failed the request.
        failed,
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        QByteArray data;
        // The type the owner gave the value (an atom name, "UTF8_STRING" or "image/png", say).
        QByteArray type;
    };

    // Connects to the display of DISPLAY; without one, every read fails.
    X11SelectionReader();
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    bool isConnected() const;

    // The names of the targets the owner offers, in its order; an empty value when there is no owner.
    Result targets(QDeadlineTimer deadline);
    // Splits what targets() returned into names.
    QList<QByteArray> targetNames(const QByteArray& targetsValue);
    // One target's value, when it is at most limit bytes.
    Result read(const QByteArray& target, qsizetype limit, QDeadlineTimer deadline);

    // Who owns the selection, for a log line: its window, class and process id where known.
    QString ownerDescription();

    // Which ownership of the selection is current: a number that rises each time the selection
    // changes owner (a client taking it again included), 0 where the X server cannot tell us. Asks
    // the server, so every change made before the call is counted.
    quint64 currentOwnership();
    // The same, from what has been heard so far: after a read it tells whether the owner changed
    // before the answer came, since the server tells us of a new owner before any answer of its.
    quint64 heardOwnership() const { return m_ownership; }

private:
    xcb_atom_t atom(const QByteArray& name);
    QByteArray atomName(xcb_atom_t atom);
    void createWindow();
    // Drops the window a transfer runs on, so the owner's further chunks go nowhere, and makes a new
    // one for the next read.
    void abandonTransfer();
    void discardEvents();
    // The next event already received, counting the changes of owner among them.
    xcb_generic_event_t* pollForEvent();
    void watchOwnership();
    // The next event about our window that the filter wants, or null by the deadline.
    xcb_generic_event_t* waitForEvent(QDeadlineTimer deadline, xcb_atom_t target);
    Result readIncrementally(qsizetype limit, QDeadlineTimer deadline, const QByteArray& type);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    // The first event number of the XFixes extension, which tells of new owners; 0 without it.
    uint8_t m_fixesEvents = 0;
    quint64 m_ownership = 0;
    QHash<QByteArray, xcb_atom_t> m_atoms;
    QHash<xcb_atom_t, QByteArray> m_names;
};
