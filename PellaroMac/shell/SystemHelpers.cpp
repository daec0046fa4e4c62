/*
 * Sends the paste shortcut to the active window and draws text as a QR code. Both paste functions
 * check for accessibility trust first; only pasteIntoTargetWindow also checks which window would
 * receive the keys.
 */
#include "shell/SystemHelpers.h"

#include "platform/Accessibility.h"
#include "platform/QRCode.h"
#include "platform/SyntheticPaste.h"
#include "platform/X11.h"

#include <QPainter>

namespace {

constexpr int quietZoneModules = 4;
constexpr int pixelsPerPoint = 2;

} // namespace

void simulatePasteShortcut() {
    if (!Accessibility::isProcessTrusted())
        return;
    SyntheticPaste::postControlV();
}

bool pasteIntoTargetWindow(quint32 targetWindow) {
    if (!Accessibility::isProcessTrusted())
        return false;
    const xcb_window_t active = X11::activeWindow();
    const bool meant = targetWindow != 0 ? active == targetWindow : active != 0 && !X11::isOwnWindow(active);
    if (!meant)
        return false;
    return SyntheticPaste::postControlV();
}

void openAccessibilitySettings() {
    Accessibility::openSettings();
}

std::optional<QImage> makeQRCodeImage(const QString& text, int side) {
    if (side <= 0)
        return std::nullopt;
    const auto code = QRCode::encode(text.toUtf8());
    if (!code)
        return std::nullopt;
    const int pixels = side * pixelsPerPoint;
    // Rounded down to whole pixels. For side 100 and a code 21 modules wide, 200 / (21 + 8) gives
    // 6; the symbol takes 126 pixels and the offset is 37, more than the 24 of four modules.
    const int moduleSize = pixels / (code->width + 2 * quietZoneModules);
    if (moduleSize < 1)
        return std::nullopt;

    QImage image(pixels, pixels, QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    image.fill(Qt::white);
    const int offset = (pixels - moduleSize * code->width) / 2;
    QPainter painter(&image);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (code->isDark(x, y))
                painter.fillRect(offset + x * moduleSize, offset + y * moduleSize, moduleSize, moduleSize,
                                 Qt::black);
        }
    }
    painter.end();
    // Set after drawing, because a painter on an image with ratio 2 would double the pixel
    // coordinates used above.
    image.setDevicePixelRatio(pixelsPerPoint);
    return image;
}
