#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Durations as people type them on a command line: a sequence of decimal
// numbers, each with a unit, such as "90s", "15m", "2h", "1h30m" or "1.5h".
namespace tovrel::core {

// Units: "ns", "us" (or "µs"), "ms", "s", "m", "h". A leading sign is
// allowed, and "0" alone needs no unit. Nothing else is accepted: no blanks,
// no number without a unit, nothing beyond about 292 years.
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// The shortest form parseDuration reads back: "2h", "1h30m", "1m30s",
// "1.5s", "250ms", "0s".
std::string formatDuration(std::chrono::nanoseconds duration);

}  // namespace tovrel::core
