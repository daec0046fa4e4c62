#pragma once

#include "support/BackgroundProgram.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace TestSupport {

// Another application's window that reports the keys it receives, played by
// pellaro-test-key-recorder.
struct KeyRecorderWindow {
    std::unique_ptr<BackgroundProgram> program;
    quint32 window = 0;

    explicit KeyRecorderWindow(const QString& title);

    // The keys received so far, as (keysym, state).
    std::vector<std::pair<uint32_t, uint16_t>> presses();
    bool waitForPress(uint32_t keysym);
    // Whether a V with Control held has arrived.
    bool receivedControlV();
    // Types a key after whatever was sent before and waits for it: the X server keeps the order of
    // input, so once the window has it, a Ctrl+V sent earlier would have arrived too.
    bool typeMarker();
};

// Activates the window through the window manager and waits until it is the active one.
bool activateWindow(quint32 window);

} // namespace TestSupport
