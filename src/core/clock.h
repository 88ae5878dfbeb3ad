#pragma once

#include <chrono>
#include <functional>

// Time as a command sees it: reading the time and pausing. The program uses
// the system's; a test hands in its own, so deadlines and polling run without
// real waiting.
namespace tovrel::core {

struct Clock {
  using TimePoint = std::chrono::steady_clock::time_point;

  // The steady clock's reading; deadlines handed to the HTTP transport are
  // measured against this clock's reading.
  std::function<TimePoint()> now = systemNow;
  std::function<void(std::chrono::milliseconds)> sleep = systemSleep;

  static TimePoint systemNow();
  static void systemSleep(std::chrono::milliseconds pause);
};

}  // namespace tovrel::core
