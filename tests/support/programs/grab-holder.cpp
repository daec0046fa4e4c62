// A small X client that holds the global key combination Shift+Super+V itself, the way another
// application would: it prints "grabbed" or "refused" and, having grabbed, keeps the grab until its
// standard input closes. With "--with-num-lock" it grabs the combination with Num Lock on instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

// Looks up which keycodes and modifier bits the running X server uses for the keys, asks for one
// passive grab on the root window, then blocks on standard input so that the grab lives as long as
// the connection. Keycodes have to be found before the modifier map is searched, because that map
// lists keycodes, not keysyms. A missing display or unmapped key ends with 1 and prints nothing,
// while a refused grab still ends with 0, so callers must read the printed word.
constexpr xcb_keysym_t keysymV = 0x0076;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;

// Takes the first of possibly several keycodes and frees the list xcb allocated. 0 means the
// keysym is on no key; real X keycodes start at 8.
xcb_keycode_t firstKeycode(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

} // namespace

int main(int argc, char** argv) {
    const bool withNumLock = argc > 1 && std::strcmp(argv[1], "--with-num-lock") == 0;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    const xcb_keycode_t v = firstKeycode(symbols, keysymV);
    const xcb_keycode_t super = firstKeycode(symbols, keysymSuperL);
    const xcb_keycode_t numLock = firstKeycode(symbols, keysymNumLock);
    uint16_t superMask = 0;
    uint16_t numLockMask = 0;
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (mapping) {
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping);
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int slot = 0; slot < mapping->keycodes_per_modifier; ++slot) {
                // The map is eight rows of keycodes_per_modifier slots, one row per modifier bit.
                // With 4 slots a row, a key found at index 25 is in row 6, giving mask 1 << 6 =
                // 0x40.
                const xcb_keycode_t code = keycodes[modifier * mapping->keycodes_per_modifier + slot];
                // Unused slots hold 0, as does a key that was not found, so without the zero test
                // the two would match.
                if (code != 0 && code == super)
                    superMask = static_cast<uint16_t>(1u << modifier);
                if (code != 0 && code == numLock)
                    numLockMask = static_cast<uint16_t>(1u << modifier);
            }
        }
        std::free(mapping);
    }
    xcb_key_symbols_free(symbols);
    if (v == 0 || superMask == 0 || (withNumLock && numLockMask == 0))
        return 1;
    // A grab fires only on exactly these modifiers, so the Num Lock variant is a different grab
    // from the plain one.
    const uint16_t modifiers =
        static_cast<uint16_t>(XCB_MOD_MASK_SHIFT | superMask | (withNumLock ? numLockMask : 0));

    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(connection, 0, root, modifiers, v, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // The checked request waits here for the server's verdict; another client already holding the
    // same combination makes it an error.
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        std::printf("refused\n");
        std::fflush(stdout);
        return 0;
    }
    std::printf("grabbed\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    xcb_disconnect(connection);
    return 0;
}
