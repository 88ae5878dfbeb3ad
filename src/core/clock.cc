/*
 * Reads the monotonic clock, so setting the system's date cannot move a deadline.
 */
#include "core/clock.h"

#include <thread>

namespace tovrel::core {

Clock::TimePoint Clock::systemNow() { return std::chrono::steady_clock::now(); }

void Clock::systemSleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace tovrel::core
