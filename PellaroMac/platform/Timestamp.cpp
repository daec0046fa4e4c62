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
    return static_cast<qint64>(std::floor(secondsSince1970 * 1000.0));
}
