#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// Version texts of releases ("v0.4.5", "0.4.5", "v1.2.3-beta.1") and how two
// of them are ordered.
namespace tovrel::update {

// True for a development build: an empty version text or exactly "dev".
// Such a build neither checks for releases nor updates itself.
bool shouldSkipVersionCheck(std::string_view version);

// Trimmed, with a lower-case "v" put in front when the text does not start
// with one ("0.4.5" -> "v0.4.5"; "V1.0.0" -> "vV1.0.0"; "" stays "").
std::string normalizeVersion(std::string_view version);

struct Semver {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  friend bool operator==(const Semver&, const Semver&) = default;
};

// major.minor[.patch] after one optional leading "v"; pre-release and build
// parts ("-beta", "+abc") are ignored, and so are pieces after the third.
// Each piece is read like scanf's "%d": a leading number, rest ignored.
// Fewer than two pieces, a piece without a leading number, or a number too
// large for int64 is not a version.
std::optional<Semver> parseSemver(std::string_view version);

// -1, 0 or 1. Numeric when both are versions, otherwise byte order of the
// texts.
int compareSemver(std::string_view a, std::string_view b);

// The longest version text a release may have.
inline constexpr std::size_t kMaxReleaseVersionLength = 64;

// Whether `version` names a release: "v", a dotted numeric version of at
// least two numbers, and optionally "-" and a pre-release of letters,
// digits, dots and dashes ("v0.4.5", "v1.2.3-beta.1"), at most
// kMaxReleaseVersionLength characters. Download addresses are built from
// it, so nothing else is taken from a mirror or a tag ("v0.4.9/../../x").
bool isReleaseVersion(std::string_view version);

// Checks a version a release source announced: "not a release version:
// %q" (with at most its first kMaxReleaseVersionLength bytes) otherwise.
core::Status checkReleaseVersion(std::string_view version);

// Whether `latest` is newer than `current` (both normalised first).
bool isNewer(std::string_view current, std::string_view latest);

}  // namespace tovrel::update
