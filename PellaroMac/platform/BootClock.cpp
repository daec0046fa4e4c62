/*
 * Reads CLOCK_BOOTTIME and joins its whole seconds and leftover nanoseconds into one nanosecond
 * count.
 */
#include "platform/BootClock.h"

#include <ctime>

namespace BootClock {

std::chrono::nanoseconds now() {
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace BootClock
