/*
 * Queues one key sequence on the X connection as checked XTEST requests, then collects each
 * result; nothing is sent until both key codes are known.
 */
#include "platform/SyntheticPaste.h"

#include "platform/Accessibility.h"
#include "platform/X11.h"

#include <array>
#include <cstdlib>
#include <xcb/xtest.h>

namespace SyntheticPaste {

bool postControlV() {
    xcb_connection_t* connection = X11::connection();
    if (!connection || !Accessibility::isProcessTrusted())
        return false;
    xcb_keycode_t control = X11::keycodeOf(X11::keysymControlL);
    if (control == 0)
        control = X11::keycodeOf(X11::keysymControlR);
    const xcb_keycode_t v = X11::keycodeOf(X11::keysymV);
    if (control == 0 || v == 0)
        return false;

    // V is nested inside Control so that its press carries the modifier, and both keys end
    // released.
    const std::array<std::pair<uint8_t, xcb_keycode_t>, 4> sequence = {{
        {XCB_KEY_PRESS, control},
        {XCB_KEY_PRESS, v},
        {XCB_KEY_RELEASE, v},
        {XCB_KEY_RELEASE, control},
    }};
    std::array<xcb_void_cookie_t, 4> cookies{};
    for (std::size_t index = 0; index < sequence.size(); ++index) {
        cookies[index] = xcb_test_fake_input_checked(
            connection, sequence[index].first, sequence[index].second, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    bool accepted = true;
    // Results are read after all four requests are queued; the loop goes on past an error so that
    // each one is collected and freed.
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            accepted = false;
            std::free(error);
        }
    }
    return accepted;
}

} // namespace SyntheticPaste
