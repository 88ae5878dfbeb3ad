#pragma once

#include <chrono>
#include <string>

namespace tovrel::devserver {

// UTC time in the service's form, to the millisecond: "2024-05-01T10:20:30.123Z".
std::string timestamp(std::chrono::system_clock::time_point when);
inline std::string nowTimestamp() { return timestamp(std::chrono::system_clock::now()); }

}  // namespace tovrel::devserver
