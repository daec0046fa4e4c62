#pragma once

#include <chrono>

// CLOCK_BOOTTIME: monotonic like steady_clock, but it goes on counting while the system is
// suspended. A wait measured on it is over after that much real time, sleep included, where a
// QTimer alone would resume the count after waking.
namespace BootClock {
std::chrono::nanoseconds now();
} // namespace BootClock
