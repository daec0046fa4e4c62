#pragma once

// Ctrl+V as if typed, through XTEST on Qt's X connection, with the key codes of the current layout.
namespace SyntheticPaste {

// Sends Control down, V down, V up, Control up. Returns whether all four were accepted; sends
// nothing when there is no X connection, no XTEST, or the layout has no Control or V key.
bool postControlV();

} // namespace SyntheticPaste
