// Release version texts: parsing and the order of two versions (the input's
// first line against the rest).

#include "update/version.h"

#include "fuzz/fuzz.h"

namespace tovrel::fuzz {

void fuzzOne(std::string_view input) {
  auto cut = input.find('\n');
  std::string_view a = input.substr(0, cut);
  // With no line feed, a is the whole input and b is empty. Only the first line feed cuts:
  // "1.2\n1.3\n" leaves "1.3\n" in b.
  std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  update::shouldSkipVersionCheck(a);
  std::string normalized = update::normalizeVersion(a);
  check(update::normalizeVersion(normalized) == normalized, "normalizeVersion is not idempotent");

  check(update::compareSemver(a, a) == 0, "a version differs from itself");
  int ab = update::compareSemver(a, b);
  // This demands equal magnitudes as well as opposite signs: a result of 1 one way needs exactly
  // -1 the other way.
  check(ab == -update::compareSemver(b, a), "version order is not antisymmetric");
  auto pa = update::parseSemver(a);
  auto pb = update::parseSemver(b);
  // Versions that do not both parse are exempt from this rule.
  if (pa && pb) check((ab == 0) == (*pa == *pb), "equal versions compare unequal");
  update::isNewer(a, b);
  check(!(update::isNewer(a, b) && update::isNewer(b, a)), "two versions are each newer than the other");
}

}  // namespace tovrel::fuzz
