/*
 * Converts between byte counts and the size texts people read or type. Both directions share one
 * unit table, ordered from the largest unit down, so the formatter settles on the biggest one that
 * divides evenly.
 */
#include "devserver/sizes.h"

#include <array>
#include <charconv>
#include <limits>

namespace tovrel::devserver {

namespace {

struct Unit {
  char suffix;
  const char* name;
  int shift;
};

constexpr std::array<Unit, 3> kUnits = {{{'G', "GiB", 30}, {'M', "MiB", 20}, {'K', "KiB", 10}}};

}  // namespace

std::string sizeText(std::int64_t bytes) {
  for (const Unit& unit : kUnits) {
    std::int64_t size = std::int64_t{1} << unit.shift;
    // 2097152 stops at "2 MiB", while 1536 is a whole number of no unit and falls through to "1536
    // bytes".
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + unit.name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<std::int64_t> parseSize(std::string_view text) {
  int shift = 0;
  std::string_view digits = text;
  for (const Unit& unit : kUnits) {
    if (!text.empty() && (text.back() == unit.suffix || text.back() == unit.suffix + ('a' - 'A'))) {
      shift = unit.shift;
      digits.remove_suffix(1);
    }
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The limit is shifted down instead of the value up, so the check itself can't overflow: with G
  // the largest number accepted is 2^33 - 1.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value <= 0 ||
      value > (std::numeric_limits<std::int64_t>::max() >> shift)) {
    return fail("expected a size such as 512K, 100M or 2G, got \"" + std::string(text) + "\"");
  }
  return value << shift;
}

}  // namespace tovrel::devserver
