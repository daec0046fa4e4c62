/*
 * Answers whether the X server offers XTEST, and false without an X connection.
 */
#include "platform/Accessibility.h"

#include "platform/X11.h"

#include <xcb/xtest.h>

namespace Accessibility {

bool isProcessTrusted() {
    xcb_connection_t* connection = X11::connection();
    if (!connection)
        return false;
    // xcb caches this reply and keeps ownership, so it must not be freed.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
    return extension && extension->present;
}

bool isProcessTrustedWithPrompt() {
    return isProcessTrusted();
}

void openSettings() {}

} // namespace Accessibility
