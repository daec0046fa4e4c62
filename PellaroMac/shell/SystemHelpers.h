#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>

// Posts Ctrl+V into whatever window has the keyboard. Nothing is posted without accessibility trust
// (on X11: no X display with XTEST), nor when the layout has no Control or V key.
void simulatePasteShortcut();

// The paste after a chosen clip, once the window meant has had its time to come forward: Ctrl+V goes
// out only when the active window is that window, or, when none was remembered (targetWindow 0), when
// some window is active and it is not one of ours. Otherwise nothing is sent and the clip stays on the
// clipboard. Returns whether Ctrl+V was sent.
bool pasteIntoTargetWindow(quint32 targetWindow);

// X11 has no accessibility pane to open; this does nothing.
void openAccessibilitySettings();

// The text as a QR code (UTF-8 bytes, error correction M) drawn for a square of side × side
// device-independent pixels: the image is 2·side pixels wide with a device pixel ratio of 2. Every
// module is a whole number of pixels and the symbol is centred with a quiet zone of at least four
// modules. None when the text is empty, too long for a QR code, or too dense for the size.
std::optional<QImage> makeQRCodeImage(const QString& text, int side);
