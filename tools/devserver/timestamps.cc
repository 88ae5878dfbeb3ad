/*
 * Formats a time point as fixed-width UTC text.
 */
#include "devserver/timestamps.h"

#include <cstdio>
#include <ctime>

namespace tovrel::devserver {

std::string timestamp(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::system_clock::to_time_t(when);
  // A time_t holds whole seconds, so the milliseconds come from the time point itself: 1500 ms
  // after the epoch ends in "01.500Z".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return buffer;
}

}  // namespace tovrel::devserver
