/*
 * Pins down how version texts are cleaned, read, ordered and accepted. Text is first trimmed and
 * given a leading "v", then read as three numbers or as nothing, and two texts are compared by
 * those numbers or, failing that, byte by byte. Reading is lenient and drops suffixes, while the
 * check for a release version is strict: "v1.2.3+build" has readable numbers but is not accepted
 * as a release.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovrel::update {
namespace {

// Only a lower-case "v" counts as already there, hence "vV1.0.0". Text that is blank after
// trimming stays empty and does not become a lone "v".
TEST(NormalizeVersion, AddsALowerCaseVAfterTrimming) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"0.4.5", "v0.4.5"},  {"  v0.4.5 \n", "v0.4.5"}, {"0.4.5\n", "v0.4.5"},
      {"v1.0.0", "v1.0.0"}, {"V1.0.0", "vV1.0.0"},     {"", ""},
      {" \t\n", ""},        {"nightly", "vnightly"},
  };
  // PrintToString escapes newlines and tabs, so a failing input can be read in the message.
  for (const Case& c : cases) EXPECT_EQ(normalizeVersion(c.in), c.want) << "input " << ::testing::PrintToString(c.in);
}

// The text is cut at the dots and each piece gives its leading number. "v1.2rc.3" has the pieces
// 1, 2rc and 3 and reads as 1, 2, 3; "v1.2-rc1" has only two, so the third number is 0. A number
// too large for int64 gives nothing and does not wrap around.
TEST(ParseSemver, ReadsPiecesTheWayScanfReadsNumbers) {
  struct Case {
    std::string in;
    std::optional<Semver> want;
  };
  const Case cases[] = {
      {"v1.2.3", Semver{1, 2, 3}},
      {"1.2.3", Semver{1, 2, 3}},
      {" v1.2.3 ", Semver{1, 2, 3}},
      {"v1.2", Semver{1, 2, 0}},
      {"v1.2.3.4", Semver{1, 2, 3}},
      {"v1.2.3-beta.1", Semver{1, 2, 3}},
      {"v1.2.3+build.7", Semver{1, 2, 3}},
      {"v1.2-rc1", Semver{1, 2, 0}},
      {"v1.2rc.3", Semver{1, 2, 3}},  // characters after a piece's number are ignored
      {"v1.10.0", Semver{1, 10, 0}},
      {"v01.002.0003", Semver{1, 2, 3}},
      {"v1.2.x", std::nullopt},  // a piece without a leading number
      {"v1.2.", std::nullopt},   // an empty third piece is not a number
      {"v1..3", std::nullopt},
      {"v7", std::nullopt},  // one piece only
      {"nightly", std::nullopt},
      {"", std::nullopt},
      {"vv1.2.3", std::nullopt},  // only one "v" is dropped
      {"V1.2.3", std::nullopt},
      {"v9223372036854775807.0.0", Semver{INT64_MAX, 0, 0}},
      {"v9223372036854775808.0.0", std::nullopt},  // beyond int64
      {"v1.99999999999999999999", std::nullopt},
      {"v1.2.3.99999999999999999999", Semver{1, 2, 3}},  // the fourth piece is not read
  };
  for (const Case& c : cases) EXPECT_EQ(parseSemver(c.in), c.want) << "input " << ::testing::PrintToString(c.in);
}

// Numbers decide only when both sides can be read: 10 beats 9 in "v1.10.0" against "v1.9.9", where
// byte order would say the opposite. The result is exactly -1, 0 or 1.
TEST(CompareSemver, NumericForVersionsTextOrderOtherwise) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"v1.2.3", "v1.2.3", 0},
      {"v1.2", "v1.2.0", 0},
      {"v1.2.3-beta.1", "v1.2.3", 0},
      {"v1.10.0", "v1.9.9", 1},
      {"v1.9.9", "v1.10.0", -1},
      {"v0.4.4", "v0.4.5", -1},
      {"v0.5.0", "v0.4.9", 1},
      {"v2.0.0", "v10.0.0", -1},
      {"v0.4.4", "vnightly", -1},  // not a version: byte order decides
      {"vnightly", "v0.4.4", 1},
      {"v7", "v10", 1},  // one piece each: "7" > "1" in byte order
      {"v7", "v7", 0},
      {"", "v1.0.0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// Equal versions are not newer, and since suffixes are dropped, "v1.2.3" is not newer than
// "v1.2.3-beta.1". "nightly" becomes "vnightly" and wins by byte order, as "n" sorts after the
// digits.
TEST(IsNewer, NormalisesBothSidesFirst) {
  struct Case {
    std::string current, latest;
    bool want;
  };
  const Case cases[] = {
      {"v0.4.4", "v0.4.5", true},  {"0.4.4", "0.4.5\n", true},   {"v0.4.5", "v0.4.5", false},
      {"v0.4.5", "0.4.5", false},  {"v1.2", "v1.2.0", false},    {"v1.2.3-beta.1", "v1.2.3", false},
      {"v1.9.9", "v1.10.0", true}, {"v1.10.0", "v1.9.9", false}, {"v0.4.4", "vnightly", true},
      {"v0.4.4", "nightly", true}, {"v0.5.0", "v0.4.9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNewer(c.current, c.latest), c.want) << c.current << " -> " << c.latest;
}

TEST(IsReleaseVersion, DottedNumbersAndAPlainPreRelease) {
  for (const char* yes : {"v0.4.5", "v1.2", "v10.20.30.40", "v1.2.3-beta.1", "v1.2.3-rc-2", "v0.0.0-A.b.C"}) {
    EXPECT_TRUE(isReleaseVersion(yes)) << yes;
  }
  // The prefix has 7 characters, so with 57 more this is 64 long, the greatest length accepted;
  // the list below adds one "a" to make 65.
  const std::string longest = "v1.2.3-" + std::string(57, 'a');
  EXPECT_TRUE(isReleaseVersion(longest));
  // The version becomes a folder in the download address, so slashes, blanks and control
  // characters must be refused as well as malformed numbers.
  for (const std::string& no : {std::string(""), std::string("0.4.5"), std::string("V1.2.3"), std::string("v1"),
                                std::string("vZZZ"), std::string("v1..2"), std::string("v1.2."), std::string("v.1.2"),
                                std::string("v1.2.3-"), std::string("v1.2.3+build"), std::string("v1.2.3 "),
                                std::string("v0.4.9/../../../evil"), std::string("v1.2-b\x01"), longest + "a"}) {
    EXPECT_FALSE(isReleaseVersion(no)) << no;
  }
}

// The text is compared as it stands, without trimming or folding case, so " dev" and "Dev" are
// treated like release builds.
TEST(ShouldSkipVersionCheck, OnlyForDevelopmentBuilds) {
  EXPECT_TRUE(shouldSkipVersionCheck(""));
  EXPECT_TRUE(shouldSkipVersionCheck("dev"));
  EXPECT_FALSE(shouldSkipVersionCheck("Dev"));
  EXPECT_FALSE(shouldSkipVersionCheck(" dev"));
  EXPECT_FALSE(shouldSkipVersionCheck("v0.4.4"));
}

}  // namespace
}  // namespace tovrel::update
