#pragma once

// Whether this process may post synthetic input. On X11 that is the XTEST extension on Qt's X
// connection; there is no prompt and no settings pane, so those calls only answer or do nothing.
namespace Accessibility {

bool isProcessTrusted();
// Asking with a prompt gives the same answer: X11 has nothing to prompt with.
bool isProcessTrustedWithPrompt();
// There is no pane to open on X11.
void openSettings();

} // namespace Accessibility
