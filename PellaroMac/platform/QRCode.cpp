/*
 * Copies libqrencode's symbol into a vector of bools and frees the library's own copy before
 * returning.
 */
#include "platform/QRCode.h"

#include <limits>
#include <qrencode.h>

std::optional<QRCode> QRCode::encode(QByteArrayView data) {
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    ::QRcode* symbol = QRcode_encodeData(
        static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M);
    if (!symbol)
        return std::nullopt;
    QRCode code;
    code.width = symbol->width;
    code.modules.resize(static_cast<std::size_t>(symbol->width) * static_cast<std::size_t>(symbol->width));
    // Bit 0 of each byte is the module's colour and the higher bits tell its role: 0xC1 becomes
    // true, 0xC0 false.
    for (std::size_t index = 0; index < code.modules.size(); ++index)
        code.modules[index] = (symbol->data[index] & 1) != 0;
    QRcode_free(symbol);
    return code;
}
