// A stand-in for another desktop application in tests: one top-level window with the WM_CLASS,
// _NET_WM_PID and text properties given on the command line, which on request asks the window
// manager to activate it and takes the CLIPBOARD selection, offering several targets at once.
//
//   pellaro-test-clipboard-owner [--class INSTANCE CLASS] [--pid N|none] [--property NAME VALUE]...
//                                [--offer TARGET VALUE]... [--offer-size TARGET BYTES]...
//                                [--ignore TARGET]... [--incr CHUNK] [--incr-hint BYTES]
//                                [--then-offer TARGET VALUE]... [--reown-on TARGET]
//
// --offer-size offers BYTES bytes of "a"; --ignore leaves requests for the target unanswered (TARGETS
// included); --incr serves values longer than CHUNK bytes by INCR in chunks of CHUNK, announcing their
// true size or, with --incr-hint, the size given. --reown-on plays a second copy made while a reader
// is half way through the first: the first time TARGET is asked for, the program takes the clipboard
// again offering the --then-offer targets instead, and answers from those.
//
// Prints "ready WINDOW" once its window is mapped, then reads commands from standard input, one a
// line, answering each on standard output: "activate" (answers "activated" once the window manager
// reports the window active, else "activate-failed"), "own" (answers "owned"), "quit". It ends when
// standard input closes.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* connection = nullptr;
xcb_window_t root = XCB_WINDOW_NONE;
xcb_window_t window = XCB_WINDOW_NONE;
QList<QPair<xcb_atom_t, QByteArray>> offers;
QList<xcb_atom_t> ignored;
qsizetype incrChunk = 0;
qint64 incrHint = -1;
QList<QPair<xcb_atom_t, QByteArray>> laterOffers;
xcb_atom_t reownTarget = XCB_ATOM_NONE;
std::string inputBuffer;

// One value being sent by INCR: the next chunk goes out each time the requestor deletes the property.
struct Transfer {
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t type = XCB_ATOM_NONE;
    QByteArray data;
    qsizetype offset = 0;
    bool finished = false;
};
QList<Transfer> transfers;

xcb_atom_t intern(const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void answer(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void serveSelectionRequest(const xcb_selection_request_event_t* request) {
    static const xcb_atom_t targetsAtom = intern("TARGETS");
    static const xcb_atom_t incrAtom = intern("INCR");
    if (ignored.contains(request->target))
        return;
    if (reownTarget != XCB_ATOM_NONE && request->target == reownTarget) {
        // Owned again before the answer goes out, so the reader hears of the new owner first.
        static const xcb_atom_t clipboard = intern("CLIPBOARD");
        reownTarget = XCB_ATOM_NONE;
        offers = laterOffers;
        xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    }
    xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
    bool served = false;
    if (request->target == targetsAtom) {
        QList<xcb_atom_t> targets{targetsAtom};
        for (const auto& offer : offers)
            targets.append(offer.first);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM,
                            32, uint32_t(targets.size()), targets.constData());
        served = true;
    } else {
        for (const auto& offer : offers) {
            if (offer.first != request->target)
                continue;
            if (incrChunk > 0 && offer.second.size() > incrChunk) {
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t hint = uint32_t(incrHint >= 0 ? incrHint : offer.second.size());
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, incrAtom,
                                    32, 1, &hint);
                transfers.append(Transfer{request->requestor, property, offer.first, offer.second, 0, false});
            } else {
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    offer.first, 8, uint32_t(offer.second.size()), offer.second.constData());
            }
            served = true;
            break;
        }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = served ? property : xcb_atom_t(XCB_ATOM_NONE);
    xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

void sendNextChunk(xcb_window_t requestor, xcb_atom_t property) {
    for (qsizetype index = 0; index < transfers.size(); ++index) {
        Transfer& transfer = transfers[index];
        if (transfer.requestor != requestor || transfer.property != property)
            continue;
        if (transfer.finished) {
            transfers.removeAt(index);
            return;
        }
        const QByteArray chunk = transfer.data.mid(transfer.offset, incrChunk);
        transfer.offset += chunk.size();
        // A last chunk of no bytes ends the transfer.
        transfer.finished = chunk.isEmpty();
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, transfer.type, 8,
                            uint32_t(chunk.size()), chunk.constData());
        xcb_flush(connection);
        if (transfer.finished)
            transfers.removeAt(index);
        return;
    }
}

// Handles every event already read; returns the last PropertyNotify time seen on our window.
void handle(xcb_generic_event_t* event, xcb_timestamp_t* timestamp) {
    switch (event->response_type & 0x7f) {
    case XCB_SELECTION_REQUEST:
        serveSelectionRequest(reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (timestamp && notify->window == window)
            *timestamp = notify->time;
        if (notify->state == XCB_PROPERTY_DELETE)
            sendNextChunk(notify->window, notify->atom);
        break;
    }
    default:
        break;
    }
}

xcb_timestamp_t currentTime() {
    static const xcb_atom_t stamp = intern("_PELLARO_TEST_STAMP");
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t timestamp = XCB_CURRENT_TIME;
    while (timestamp == XCB_CURRENT_TIME) {
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (!event)
            return XCB_CURRENT_TIME;
        handle(event, &timestamp);
        std::free(event);
    }
    return timestamp;
}

xcb_window_t activeWindow() {
    static const xcb_atom_t active = intern("_NET_ACTIVE_WINDOW");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t result = XCB_WINDOW_NONE;
    if (reply && xcb_get_property_value_length(reply) == 4)
        std::memcpy(&result, xcb_get_property_value(reply), 4);
    std::free(reply);
    return result;
}

void drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        handle(event, nullptr);
        std::free(event);
    }
}

void activate() {
    static const xcb_atom_t active = intern("_NET_ACTIVE_WINDOW");
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2; // as a pager would, so the window manager does not refuse it
    message.data.data32[1] = currentTime();
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        drainEvents();
        if (activeWindow() == window) {
            answer("activated");
            return;
        }
        usleep(10000);
    }
    answer("activate-failed");
}

void own() {
    static const xcb_atom_t clipboard = intern("CLIPBOARD");
    xcb_set_selection_owner(connection, window, clipboard, currentTime());
    // A round trip, so the server has made us the owner before anyone hears "owned".
    std::free(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
    answer("owned");
}

bool runCommand(const std::string& command) {
    if (command == "activate")
        activate();
    else if (command == "own")
        own();
    else if (command == "quit")
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber; ++index)
        xcb_screen_next(&screens);
    root = screens.data->root;

    QByteArray instanceName = "pellaro-test-owner";
    QByteArray className = "PellaroTestOwner";
    QByteArray pid = QByteArray::number(qint64(::getpid()));
    QList<QPair<QByteArray, QByteArray>> properties;
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument = argv[index];
        if (argument == "--class" && index + 2 < argc) {
            instanceName = argv[++index];
            className = argv[++index];
        } else if (argument == "--pid" && index + 1 < argc) {
            pid = argv[++index];
        } else if (argument == "--property" && index + 2 < argc) {
            const QByteArray name = argv[++index];
            properties.append({name, QByteArray(argv[++index])});
        } else if (argument == "--offer" && index + 2 < argc) {
            const QByteArray target = argv[++index];
            offers.append({intern(target), QByteArray(argv[++index])});
        } else if (argument == "--offer-size" && index + 2 < argc) {
            const QByteArray target = argv[++index];
            offers.append({intern(target), QByteArray(QByteArray(argv[++index]).toLongLong(), 'a')});
        } else if (argument == "--then-offer" && index + 2 < argc) {
            const QByteArray target = argv[++index];
            laterOffers.append({intern(target), QByteArray(argv[++index])});
        } else if (argument == "--reown-on" && index + 1 < argc) {
            reownTarget = intern(argv[++index]);
        } else if (argument == "--ignore" && index + 1 < argc) {
            ignored.append(intern(argv[++index]));
        } else if (argument == "--incr" && index + 1 < argc) {
            incrChunk = QByteArray(argv[++index]).toLongLong();
        } else if (argument == "--incr-hint" && index + 1 < argc) {
            incrHint = QByteArray(argv[++index]).toLongLong();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[index]);
            return 2;
        }
    }

    window = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, XCB_CW_EVENT_MASK, &mask);
    const QByteArray windowClass = instanceName + '\0' + className + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(windowClass.size()), windowClass.constData());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(className.size()), className.constData());
    if (pid != "none") {
        const uint32_t value = uint32_t(pid.toULong());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, intern("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    const xcb_atom_t utf8 = intern("UTF8_STRING");
    for (const auto& property : properties)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, intern(property.first), utf8, 8,
                            uint32_t(property.second.size()), property.second.constData());
    xcb_map_window(connection, window);
    xcb_flush(connection);
    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (!event)
            return 1;
        const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
        handle(event, nullptr);
        std::free(event);
        if (mapped)
            break;
    }
    std::printf("ready %u\n", unsigned(window));
    std::fflush(stdout);

    for (;;) {
        drainEvents();
        if (xcb_connection_has_error(connection))
            return 1;
        pollfd descriptors[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0)
            continue;
        if (descriptors[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0)
                return 0;
            inputBuffer.append(buffer, size_t(count));
            std::string::size_type newline;
            while ((newline = inputBuffer.find('\n')) != std::string::npos) {
                const std::string command = inputBuffer.substr(0, newline);
                inputBuffer.erase(0, newline + 1);
                if (!runCommand(command))
                    return 0;
            }
        }
    }
}
