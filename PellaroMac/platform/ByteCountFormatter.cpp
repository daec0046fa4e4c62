#include "platform/ByteCountFormatter.h"

#include <QCoreApplication>
#include <array>
#include <cmath>

namespace {

constexpr const char* kContext = "ByteCountFormatter";
constexpr const char* kZero = QT_TRANSLATE_NOOP("ByteCountFormatter", "Zero KB");
constexpr const char* kOneByte = QT_TRANSLATE_NOOP("ByteCountFormatter", "1 byte");
constexpr const char* kBytes = QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 bytes");

struct Unit {
    const char* pattern;
    int decimals;
};
// File style counts in powers of 1000; precision grows with the unit.
constexpr std::array<Unit, 6> kUnits{{
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 KB"), 0},
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 MB"), 1},
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 GB"), 2},
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 TB"), 2},
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 PB"), 2},
    {QT_TRANSLATE_NOOP("ByteCountFormatter", "%1 EB"), 2},
}};

QString tr(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

} // namespace

QString formatByteCount(qint64 byteCount, const QLocale& locale) {
    if (byteCount == 0)
        return tr(kZero);
    const QString sign = byteCount < 0 ? locale.negativeSign() : QString();
    // Unsigned, so the most negative count has a magnitude too.
    const quint64 magnitude =
        byteCount < 0 ? quint64(0) - static_cast<quint64>(byteCount) : static_cast<quint64>(byteCount);
    if (magnitude == 1)
        return sign + tr(kOneByte);
    if (magnitude < 1000)
        return sign + tr(kBytes).arg(locale.toString(magnitude));

    std::size_t unit = 0;
    qint64 digits = 0; // the value in the unit times 10^decimals, rounded
    for (;;) {
        // Powers of 1000 up to 10^18 are exact doubles, so each unit divides the count only once.
        const double scaled = static_cast<double>(magnitude) / std::pow(1000.0, double(unit + 1));
        const double factor = std::pow(10.0, kUnits[unit].decimals);
        digits = std::llround(scaled * factor);
        // 999.96 MB shows as "1 GB", never as "1000 MB".
        if (digits < 1000 * static_cast<qint64>(factor) || unit + 1 == kUnits.size())
            break;
        ++unit;
    }
    int decimals = kUnits[unit].decimals;
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    const double value = static_cast<double>(digits) / std::pow(10.0, decimals);
    return sign + tr(kUnits[unit].pattern).arg(locale.toString(value, 'f', decimals));
}
