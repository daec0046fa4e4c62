#pragma once

#include "sync/ClipboardSyncCoordinatorSettings.h"

class TestRelay;

namespace TestSupport {

// The sync coordinator's settings for a test: the test's own relay, short waits and no jitter.
ClipboardSyncCoordinatorSettings syncSettings(const TestRelay& relay);

// Lets work that left the main thread (a session still being derived, a file being opened) come
// back and end, so nothing is left suspended once the test is over.
void finishBackgroundWork();

} // namespace TestSupport
