#include "platform/Timestamp.h"

#include <chrono>
#include <cmath>

Timestamp Timestamp::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp{std::chrono::duration<double>(sinceEpoch).count()};
}

Timestamp Timestamp::fromMillisecondsSince1970(qint64 milliseconds) {
    return Timestamp{static_cast<double>(milliseconds) / 1000.0};
}

Timestamp Timestamp::fromDateTime(const QDateTime& dateTime) {
    return fromMillisecondsSince1970(dateTime.toMSecsSinceEpoch());
}

QDateTime Timestamp::toDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(millisecondsSince1970());
}

qint64 Timestamp::millisecondsSince1970() const {
    // The product can round just below a whole millisecond (1001 ms is 1.001 s, times 1000 is
    // 1000.9999…), so step up when the next millisecond still lies at or before this time: a time
    // made from milliseconds then gives back the same milliseconds.
    const auto floored = static_cast<qint64>(std::floor(secondsSince1970 * 1000.0));
    return fromMillisecondsSince1970(floored + 1).secondsSince1970 <= secondsSince1970 ? floored + 1
                                                                                       : floored;
}
