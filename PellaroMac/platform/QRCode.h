#pragma once

#include <QByteArrayView>
#include <optional>
#include <vector>

// A QR code symbol as a square of modules, made by libqrencode.
struct QRCode {
    int width = 0;             // modules per side, without a quiet zone
    std::vector<bool> modules; // row by row; true is a dark module

    bool isDark(int x, int y) const { return modules[static_cast<std::size_t>(y * width + x)]; }

    // The data as 8-bit bytes at error correction level M, in the smallest version that holds
    // them. None for empty data or data too long for any version.
    static std::optional<QRCode> encode(QByteArrayView data);

    bool operator==(const QRCode&) const = default;
};
