#include "core/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tovrel::core {

namespace {

using Nanos = std::chrono::nanoseconds;

constexpr std::int64_t kMicrosecond = 1000;
constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::int64_t kSecond = 1000 * kMillisecond;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

struct Unit {
  std::string_view name;
  std::int64_t nanoseconds;
};

// Longer names first where one is a prefix of another ("ms" before "m").
constexpr Unit kUnits[] = {{"ns", 1},
                           {"us", kMicrosecond},
                           {"\xC2\xB5s", kMicrosecond},  // µs, micro sign
                           {"\xCE\xBCs", kMicrosecond},  // μs, Greek mu
                           {"ms", kMillisecond},
                           {"s", kSecond},
                           {"m", kMinute},
                           {"h", kHour}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the unit at the start of `text`; how many bytes it took, or 0.
std::size_t readUnit(std::string_view text, std::int64_t& scale) {
  std::size_t best = 0;
  for (const Unit& unit : kUnits) {
    if (text.starts_with(unit.name) && unit.name.size() > best) {
      best = unit.name.size();
      scale = unit.nanoseconds;
    }
  }
  return best;
}

// One "<number><unit>" piece in nanoseconds, added to `total`; false when
// malformed or when the sum would pass the largest duration.
bool readPiece(std::string_view& text, std::int64_t& total) {
  std::size_t i = 0;
  std::int64_t whole = 0;
  bool digits = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, text[i] - '0', &whole)) {
      return false;
    }
    digits = true;
  }
  // A nanosecond is the finest step: the fraction's share is rounded to it.
  long double fraction = 0;
  if (i < text.size() && text[i] == '.') {
    long double place = 0.1L;
    for (++i; i < text.size() && isDigit(text[i]); ++i) {
      fraction += (text[i] - '0') * place;
      place /= 10;
      digits = true;
    }
  }
  if (!digits) return false;
  std::int64_t scale = 0;
  const std::size_t unitLength = readUnit(text.substr(i), scale);
  if (unitLength == 0) return false;
  std::int64_t piece = 0;
  if (__builtin_mul_overflow(whole, scale, &piece) ||
      __builtin_add_overflow(piece, std::llround(fraction * static_cast<long double>(scale)), &piece) ||
      __builtin_add_overflow(total, piece, &total)) {
    return false;
  }
  text.remove_prefix(i + unitLength);
  return true;
}

// "1.5" for 1500 over 1000: the whole part, and the fraction without its
// trailing zeros.
std::string decimal(std::int64_t value, std::int64_t scale) {
  std::string text = std::to_string(value / scale);
  std::int64_t rest = value % scale;
  if (rest == 0) return text;
  std::string digits;
  for (std::int64_t step = scale / 10; step > 0; step /= 10) {
    digits += static_cast<char>('0' + rest / step);
    rest %= step;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Nanos(0);
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  while (!text.empty()) {
    if (!readPiece(text, total)) return std::nullopt;
  }
  return Nanos(negative ? -total : total);
}

std::string formatDuration(std::chrono::nanoseconds duration) {
  std::int64_t n = duration.count();
  if (n == 0) return "0s";
  std::string sign;
  if (n < 0) {
    sign = "-";
    // The most negative value has no positive twin; a nanosecond less is
    // as good for showing.
    n = n == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -n;
  }
  if (n < kMicrosecond) return sign + std::to_string(n) + "ns";
  if (n < kMillisecond) return sign + decimal(n, kMicrosecond) + "us";
  if (n < kSecond) return sign + decimal(n, kMillisecond) + "ms";
  std::string text;
  if (n >= kHour) text += std::to_string(n / kHour) + "h";
  if (const std::int64_t minutes = n % kHour / kMinute; minutes != 0) text += std::to_string(minutes) + "m";
  if (const std::int64_t seconds = n % kMinute; seconds != 0) text += decimal(seconds, kSecond) + "s";
  return sign + text;
}

}  // namespace tovrel::core
