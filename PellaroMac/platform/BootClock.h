#pragma once

#include <chrono>
#include <ctime>

// A monotonic clock that keeps counting while the machine is suspended (CLOCK_BOOTTIME).
// steady_clock and Qt's timers stop during suspend, so a time-out measured on them would wait out
// its whole span again after the wake; measured here, a wait that ran out asleep is seen as over.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec time{};
        clock_gettime(CLOCK_BOOTTIME, &time);
        return time_point(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
    }
};
