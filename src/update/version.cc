/*
 * Reads and orders version texts, at two levels of strictness. Comparison is lenient: parseSemver
 * takes what numbers it can find, and compareSemver falls back to byte order when either text has
 * none to offer. isReleaseVersion is strict and reads the text byte by byte, so that
 * checkReleaseVersion can turn down an announced version before it is used.
 */
#include "update/version.h"

#include <limits>

#include "core/format.h"
#include "core/text.h"

namespace tovrel::update {

bool shouldSkipVersionCheck(std::string_view version) { return version.empty() || version == "dev"; }

std::string normalizeVersion(std::string_view version) {
  std::string v = core::trim(version);
  if (!v.empty() && v.front() != 'v') v.insert(v.begin(), 'v');
  return v;
}

namespace {

// One piece read the way scanf's "%d" reads it: blanks skipped, an optional
// sign, then at least one digit; whatever follows the digits is ignored.
std::optional<std::int64_t> scanLeadingInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  // Accumulate towards the sign so that the most negative value fits too.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    if (negative) {
      // Tests before multiplying, as signed overflow is undefined. With value -922337203685477580
      // a digit 8 gives exactly kMin and passes; for 9 the bound becomes -922337203685477579 and
      // the number is refused.
      if (value < (kMin + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

std::optional<Semver> parseSemver(std::string_view version) {
  std::string text = core::trim(version);
  std::string_view v = text;
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Cut before splitting, or the dot in "1.2.3-beta.1" would make a further piece.
  if (auto cut = v.find_first_of("-+"); cut != std::string_view::npos) v = v.substr(0, cut);
  std::vector<std::string> pieces = core::split(v, '.');
  if (pieces.size() < 2) return std::nullopt;
  // A missing third piece stays 0, so "v1.2" equals "v1.2.0".
  std::int64_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i) {
    auto n = scanLeadingInt(pieces[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return Semver{numbers[0], numbers[1], numbers[2]};
}

int compareSemver(std::string_view a, std::string_view b) {
  auto pa = parseSemver(a);
  auto pb = parseSemver(b);
  if (!pa || !pb) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const std::int64_t left[3] = {pa->major, pa->minor, pa->patch};
  const std::int64_t right[3] = {pb->major, pb->minor, pb->patch};
  for (int i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

bool isNewer(std::string_view current, std::string_view latest) {
  // parseSemver drops a "v" by itself; normalising matters for the byte-order fallback, where
  // "abc" and "vabc" must compare equal.
  return compareSemver(normalizeVersion(current), normalizeVersion(latest)) < 0;
}

bool isReleaseVersion(std::string_view version) {
  if (version.size() > kMaxReleaseVersionLength || !version.starts_with('v')) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 1;
  int numbers = 0;
  for (;;) {
    const std::size_t start = at;
    while (at < version.size() && digit(version[at])) ++at;
    // No digit where a number must start: refuses "v", "v1." and "v1..2".
    if (at == start) return false;
    ++numbers;
    if (at < version.size() && version[at] == '.') {
      ++at;
      continue;
    }
    break;
  }
  if (numbers < 2) return false;
  if (at == version.size()) return true;
  // After the numbers only "-" and at least one more character may follow, so "v1.2.3-" and
  // "v1.2.3+abc" are refused.
  if (version[at] != '-' || at + 1 == version.size()) return false;
  for (++at; at < version.size(); ++at) {
    const char c = version[at];
    const bool allowed = digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

core::Status checkReleaseVersion(std::string_view version) {
  if (isReleaseVersion(version)) return {};
  return core::fail(core::format("not a release version: %q", version.substr(0, kMaxReleaseVersionLength)));
}

}  // namespace tovrel::update
