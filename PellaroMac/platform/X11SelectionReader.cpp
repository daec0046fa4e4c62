/*
 * Runs an X selection transfer by hand on a private xcb connection. read() asks the owner to
 * convert the selection into a property of m_window, waits for the SelectionNotify, then fetches
 * the property directly or hands over to readIncrementally() when its type is INCR. A transfer
 * that times out is cut loose by replacing m_window, so its leftovers match no later wait. Events
 * are taken through pollForEvent() alone, which keeps the ownership count right even when the
 * events themselves are thrown away. Atom ids and names are cached in both directions.
 */
#include "platform/X11SelectionReader.h"

#include "platform/XcbReply.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <poll.h>
#include <xcb/xfixes.h>

namespace {

// The property of our window that owners write their answers to.
constexpr char propertyName[] = "_PELLARO_SELECTION";
// The longest property value asked for in one request, in 32-bit units: 4 MiB.
constexpr uint32_t longestRequestWords = 1u << 20;
// TARGETS and the ownership description are small; this bounds what a misbehaving owner can make
// us hold for them.
constexpr qsizetype targetsLimit = 64 * 1024;

using Event = XcbReply<xcb_generic_event_t>;

} // namespace

X11SelectionReader::X11SelectionReader() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns an object even when it fails, so it is released here too; m_connection
    // then stays null and isConnected() reports false.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Stops on the last screen at the latest, so screens.data still points at a screen when root
    // is read.
    for (int index = 0; index < screenNumber && screens.rem > 1; ++index)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_clipboard = atom("CLIPBOARD");
    m_targets = atom("TARGETS");
    m_incr = atom("INCR");
    m_property = atom(propertyName);
    // Needs m_root, and watchOwnership() needs m_clipboard as well, so both calls come after the
    // lookups above.
    createWindow();
    watchOwnership();
}

void X11SelectionReader::watchOwnership() {
    // The returned data belongs to xcb's own cache and must not be freed. Each early return below
    // leaves m_fixesEvents at 0, which makes currentOwnership() answer 0.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (!extension || !extension->present)
        return;
    // The extension answers nothing before its version is asked.
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        m_connection,
        xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    if (!version)
        return;
    // On the root window, which outlives the windows transfers run on.
    xcb_xfixes_select_selection_input(m_connection, m_root, m_clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(m_connection);
    m_fixesEvents = extension->first_event;
    // Counting starts at 1 because 0 is kept for a server that cannot report owners.
    m_ownership = 1;
}

xcb_generic_event_t* X11SelectionReader::pollForEvent() {
    xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
    // The mask drops the top bit, which only marks events sent by another client. The test for 0
    // matters because without XFixes there is no event number to compare with.
    if (event && m_fixesEvents != 0 &&
        (event->response_type & 0x7f) == m_fixesEvents + XCB_XFIXES_SELECTION_NOTIFY)
        ++m_ownership;
    return event;
}

// Makes a round trip with a cheap request whose answer is not used, then drains the queue so that
// pollForEvent() counts what arrived ahead of the reply. Everything else in the queue is dropped,
// so this must not run in the middle of a transfer.
quint64 X11SelectionReader::currentOwnership() {
    if (!isConnected() || m_fixesEvents == 0)
        return 0;
    // Any reply comes after every event the server sent before it.
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    while (Event event{pollForEvent()}) {
    }
    return m_ownership;
}

X11SelectionReader::~X11SelectionReader() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11SelectionReader::isConnected() const {
    return m_connection && xcb_connection_has_error(m_connection) == 0;
}

xcb_atom_t X11SelectionReader::atom(const QByteArray& name) {
    if (const auto found = m_atoms.constFind(name); found != m_atoms.constEnd())
        return *found;
    // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE here
    // means that the request failed. A failure is not cached and the next call asks again.
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    m_atoms.insert(name, reply->atom);
    m_names.insert(reply->atom, name);
    return reply->atom;
}

QByteArray X11SelectionReader::atomName(xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE)
        return {};
    if (const auto found = m_names.constFind(atom); found != m_names.constEnd())
        return *found;
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
    if (!reply)
        return {};
    const QByteArray name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
    m_names.insert(atom, name);
    m_atoms.insert(name, atom);
    return name;
}

void X11SelectionReader::createWindow() {
    m_window = xcb_generate_id(m_connection);
    // Property changes have to be selected for, or the chunks of an incremental transfer would go
    // unnoticed. The SelectionNotify needs no mask, since it is sent straight to the client that
    // made the window.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(m_connection);
}

// The new window has another id, and waitForEvent() compares ids, so a late answer to the old one
// is ignored. Properties on the old window go with it.
void X11SelectionReader::abandonTransfer() {
    xcb_destroy_window(m_connection, m_window);
    createWindow();
    discardEvents();
}

void X11SelectionReader::discardEvents() {
    while (Event event{pollForEvent()}) {
    }
}

// Events that do not match are freed and lost, so only one wait can be under way at a time. The
// caller owns the returned event. Null means the deadline passed, the connection broke or poll()
// failed; callers tell these apart with isConnected().
xcb_generic_event_t* X11SelectionReader::waitForEvent(QDeadlineTimer deadline, xcb_atom_t target) {
    // target set: the SelectionNotify for it; XCB_ATOM_NONE: a new value of our property.
    const auto wanted = [this, target](const xcb_generic_event_t* event) {
        // Owners deliver SelectionNotify with SendEvent, which sets the top bit; without the mask
        // no answer would ever match.
        const uint8_t type = event->response_type & 0x7f;
        if (target != XCB_ATOM_NONE && type == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return notify->requestor == m_window && notify->selection == m_clipboard &&
                   notify->target == target;
        }
        if (target == XCB_ATOM_NONE && type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            return notify->window == m_window && notify->atom == m_property &&
                   notify->state == XCB_PROPERTY_NEW_VALUE;
        }
        return false;
    };
    for (;;) {
        // The queue is emptied before sleeping because xcb may already have read events off the
        // socket while fetching a reply, and poll() would not wake for those.
        while (Event event{pollForEvent()}) {
            if (wanted(event.get()))
                return event.release();
        }
        if (!isConnected())
            return nullptr;
        // Zero means expired and a negative value means no deadline at all, which becomes poll()'s
        // endless -1 below.
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0)
            return nullptr;
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        // Sleeps at most a second at a time, which also keeps the cast to int in range: with 2500
        // ms left and no traffic, the loop sleeps 1000, 1000 and about 500 ms. An interrupted
        // poll() simply goes round again.
        const int ready = ::poll(&descriptor, 1, remaining < 0 ? -1 : int(std::min<qint64>(remaining, 1000)));
        if (ready < 0 && errno != EINTR)
            return nullptr;
    }
}

X11SelectionReader::Result X11SelectionReader::targets(QDeadlineTimer deadline) {
    Result result = read(QByteArrayLiteral("TARGETS"), targetsLimit, deadline);
    // A refusal, which the server also sends itself when nobody owns the selection, becomes a
    // value with empty data, and targetNames() turns that into an empty list.
    if (result.outcome == Outcome::absent)
        result.outcome = Outcome::value;
    return result;
}

QList<QByteArray> X11SelectionReader::targetNames(const QByteArray& targetsValue) {
    QList<QByteArray> names;
    // The value is an array of 4-byte atoms; a trailing fragment is ignored, so 10 bytes give 2
    // atoms.
    const qsizetype count = targetsValue.size() / qsizetype(sizeof(xcb_atom_t));
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targetsValue.constData());
    // All name requests first, then the replies: one round trip for the whole list.
    QList<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (qsizetype index = 0; index < count; ++index) {
        const xcb_atom_t atom = atoms[index];
        if (atom != XCB_ATOM_NONE && !m_names.contains(atom))
            asked.append({atom, xcb_get_atom_name(m_connection, atom)});
    }
    for (const auto& [atom, cookie] : asked) {
        XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_connection, cookie, nullptr));
        // An atom whose name cannot be fetched stays out of the cache, so the loop below finds an
        // empty name for it and leaves it out.
        if (!reply)
            continue;
        const QByteArray name(xcb_get_atom_name_name(reply.get()),
                              xcb_get_atom_name_name_length(reply.get()));
        m_names.insert(atom, name);
        m_atoms.insert(name, atom);
    }
    // Walks the atoms again rather than the replies, so cached and fresh names come out in the
    // owner's order, each once.
    for (qsizetype index = 0; index < count; ++index) {
        const QByteArray name = m_names.value(atoms[index]);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// A default Result carries Outcome::failed, which is what each empty return here means. The limit
// is inclusive: a value of exactly limit bytes is returned.
X11SelectionReader::Result X11SelectionReader::read(const QByteArray& target, qsizetype limit,
                                                    QDeadlineTimer deadline) {
    if (!isConnected())
        return {};
    const xcb_atom_t targetAtom = atom(target);
    if (targetAtom == XCB_ATOM_NONE)
        return {};
    // Old events and any old property value go before the request, so neither can be taken for
    // this answer. The server handles one client's requests in order, so the deletion cannot hit
    // the new value.
    discardEvents();
    xcb_delete_property(m_connection, m_window, m_property);
    xcb_convert_selection(m_connection, m_window, m_clipboard, targetAtom, m_property, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    const Event notified{waitForEvent(deadline, targetAtom)};
    if (!notified) {
        // A late answer must not land in the next read: that one starts on a window of its own.
        abandonTransfer();
        return {isConnected() ? Outcome::timedOut : Outcome::failed, {}, {}};
    }
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property == XCB_ATOM_NONE)
        return {Outcome::absent, {}, {}};

    // Its type and size first, without a byte of the value.
    XcbReply<xcb_get_property_reply_t> header(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (!header)
        return {};
    const QByteArray type = atomName(header->type);
    // INCR announces a transfer in chunks; the property then holds a size hint instead of the
    // value.
    if (header->type == m_incr) {
        XcbReply<xcb_get_property_reply_t> hint(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, m_window, m_property, m_incr, 0, 1), nullptr));
        const bool hasHint = hint && hint->format == 32 && xcb_get_property_value_length(hint.get()) >= 4;
        const quint32 size = hasHint ? *static_cast<const quint32*>(xcb_get_property_value(hint.get())) : 0;
        // The hint only allows an early refusal. A missing or too small one is harmless, because
        // readIncrementally() counts the bytes itself.
        if (hasHint && qint64(size) > qint64(limit)) {
            // Not started: the transfer begins only once we delete the property.
            abandonTransfer();
            return {Outcome::tooLarge, {}, type};
        }
        return readIncrementally(limit, deadline, type);
    }
    // Nothing was fetched above, so the bytes left over are the whole value.
    const qint64 size = header->bytes_after;
    if (size > limit) {
        xcb_delete_property(m_connection, m_window, m_property);
        xcb_flush(m_connection);
        return {Outcome::tooLarge, {}, type};
    }
    QByteArray data;
    data.reserve(size);
    uint32_t offset = 0;
    // Offsets count 32-bit units while lengths count bytes. A value of 10 MiB takes three
    // requests, at offsets 0, 1048576 and 2097152, bringing 4, 4 and 2 MiB.
    for (;;) {
        XcbReply<xcb_get_property_reply_t> part(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, m_window, m_property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, offset, longestRequestWords),
                                   nullptr));
        if (!part)
            return {};
        const int length = xcb_get_property_value_length(part.get());
        data.append(static_cast<const char*>(xcb_get_property_value(part.get())), length);
        offset += uint32_t(length) / 4;
        // An empty part also ends the loop, since the offset would no longer move.
        if (part->bytes_after == 0 || length == 0)
            break;
        // Checked again because the property could change between requests. What is left of it is
        // deleted at the start of the next read().
        if (data.size() > limit)
            return {Outcome::tooLarge, {}, type};
    }
    xcb_delete_property(m_connection, m_window, m_property);
    xcb_flush(m_connection);
    if (data.size() > limit)
        return {Outcome::tooLarge, {}, type};
    return {Outcome::value, data, type};
}

// The deadline covers the whole transfer, not each chunk. The PropertyNotify for the INCR value
// itself normally precedes the SelectionNotify, so it was already dropped during that wait and is
// not mistaken for a chunk.
X11SelectionReader::Result X11SelectionReader::readIncrementally(qsizetype limit, QDeadlineTimer deadline,
                                                                 const QByteArray& type) {
    // Deleting the INCR property tells the owner to write the first chunk.
    xcb_delete_property(m_connection, m_window, m_property);
    xcb_flush(m_connection);
    QByteArray data;
    QByteArray chunkType = type;
    for (;;) {
        const Event changed{waitForEvent(deadline, XCB_ATOM_NONE)};
        if (!changed) {
            abandonTransfer();
            return {isConnected() ? Outcome::timedOut : Outcome::failed, {}, {}};
        }
        // A chunk larger than what may still come is not fetched at all.
        const qsizetype room = limit - data.size();
        // Asks for slightly more than fits, so an excess shows. With room for 10 bytes it asks for
        // 3 words, or 12 bytes: an 11-byte chunk arrives whole and fails the length test, and a
        // 13-byte one leaves bytes_after at 1.
        const uint32_t words = uint32_t(std::min<qint64>(qint64(room) / 4 + 1, longestRequestWords));
        XcbReply<xcb_get_property_reply_t> chunk(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
        if (!chunk) {
            abandonTransfer();
            return {};
        }
        const int length = xcb_get_property_value_length(chunk.get());
        // The server deletes the property only when the read reached its end, so a chunk with
        // bytes left over has not prompted the owner for another.
        if (chunk->bytes_after > 0 || length > room) {
            abandonTransfer();
            return {Outcome::tooLarge, {}, chunkType};
        }
        // The property is deleted with the read, which asks the owner for the next chunk.
        xcb_flush(m_connection);
        // A zero-length chunk is the owner's end mark.
        if (length == 0)
            return {Outcome::value, data, chunkType};
        // Replaces the initial "INCR" with the real type of the data.
        if (chunk->type != XCB_ATOM_NONE)
            chunkType = atomName(chunk->type);
        data.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), length);
    }
}

// Window class and process id are each added only if the owner's window carries them, so the text
// can end after the window id.
QString X11SelectionReader::ownerDescription() {
    if (!isConnected())
        return QStringLiteral("unknown");
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return QStringLiteral("none");
    const xcb_window_t window = owner->owner;
    QString description = QStringLiteral("window 0x%1").arg(window, 0, 16);
    XcbReply<xcb_get_property_reply_t> windowClass(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (windowClass && xcb_get_property_value_length(windowClass.get()) > 0) {
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(windowClass.get())),
                               xcb_get_property_value_length(windowClass.get()));
        // Instance and class, each ending in a NUL: the class names the application.
        const QList<QByteArray> parts = value.split('\0');
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty part, giving "XTerm"; a value
        // without a second part falls back to the first.
        const QByteArray name = parts.size() > 1 && !parts[1].isEmpty() ? parts[1] : parts[0];
        description += QStringLiteral(", class \"%1\"").arg(QString::fromLatin1(name));
    }
    XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The format is checked as well as the length, because the property is written by another
    // client and could hold something other than one 32-bit number.
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        description += QStringLiteral(", process %1")
                           .arg(*static_cast<const quint32*>(xcb_get_property_value(pid.get())));
    return description;
}
