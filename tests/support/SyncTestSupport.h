#pragma once

#include <QByteArray>

class ClipboardAppModel;

namespace TestSupport {

// ws://127.0.0.1:PORT for a loopback port that nothing listens on: a relay that cannot be reached.
QByteArray closedRelayURL();

// Turns the model's cloud sync off and waits until its key derivation is back from the thread pool,
// so no start of the coordinator is still running when the model goes.
void stopSyncAndSettle(ClipboardAppModel* model);

} // namespace TestSupport
