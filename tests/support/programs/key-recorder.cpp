// A small X client that stands for another application: it maps one window, prints
// "window <id>" when the window is mapped, then one line "press <keysym> <state>" (hexadecimal) for
// each key pressed in it. It ends when its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

// Creates and maps a window, then loops between draining X events and sleeping in poll on both the
// X socket and standard input. Key presses are translated to keysyms and printed at once, flushed
// so that a reader on a pipe sees each line without delay. End of input ends with 0; a failed
// connection or poll ends with 1.
int main(int argc, char** argv) {
    const char* title = argc > 1 ? argv[1] : "pellaro-test-key-recorder";
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index)
        xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    const xcb_window_t window = xcb_generate_id(connection);
    // Values must follow the order of the mask bits, lowest first: back pixel, then event mask.
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS |
                                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                        XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 240, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(title)), title);
    xcb_map_window(connection, window);
    // Requests sit in xcb's buffer until flushed; without this the window might not appear before
    // poll sleeps.
    xcb_flush(connection);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        // Empties xcb's own queue before poll, since events already read from the socket would no
        // longer wake it.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // Drops the top bit, which marks events sent by another client, so 0x82 also counts as
            // key press 2.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                std::printf("window %u\n", window);
            } else if (type == XCB_KEY_PRESS) {
                auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                // Column 0 is the unshifted keysym, so Shift+V on a US layout prints "press 76 1",
                // with Shift visible only in the state.
                const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, press->detail, 0);
                std::printf("press %x %x\n", keysym, press->state);
            }
            std::fflush(stdout);
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            return 1;
        if (poll(fds, 2, -1) < 0)
            return 1;
        // Any flag counts, because a closed pipe may report only a hangup; read then returns 0 and
        // the loop ends.
        if (fds[1].revents) {
            char buffer[64];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
    return 0;
}
