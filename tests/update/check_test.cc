/*
 * Tests how the program finds the newest release, remembers it and offers or installs it. A local
 * server answers for the mirror and for GitHub, reached through variables set in the process, and
 * the tests that touch files use a scratch home directory. The sections climb from the time
 * stamps, through the cache file and the two sources, to fetchLatestVersion, the prompt and
 * SelfUpdate, so a failure low down may explain those above it. Several tests compare the list of
 * requested paths as well as the result, as the order mirror, cache, GitHub is part of what is
 * checked.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "core/platform.h"
#include "release_server.h"
#include "support/scratch.h"
#include "update/install.h"

namespace tovrel::update {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;
using tovrel::testing::kHomeVariable;
using tovrel::testing::ReleaseSources;
using tovrel::testing::ScopedEnv;
using tovrel::testing::ScratchDir;
using Paths = std::vector<std::string>;

constexpr const char* kLatestPath = "/cli/latest.txt";
constexpr const char* kGitHubLatestPath = "/repos/tovrelsh/tovrel-cli/releases/latest";

// Long enough not to cut a request short; the program's own time limit is tested apart, in
// TheCheckGivesUpWithinItsLimit.
Deadline inAMinute() { return steady_clock::now() + std::chrono::minutes(1); }

// The program's own clock and environment (the release sources' variables
// are set in the process), except that the tests run as at a person's
// terminal even inside a CI job.
const core::Clock kSystemClock;
// getenv runs at each look-up, so a ScopedEnv set up in a test is seen although this object was
// built at program start.
const core::Environment kProcessEnv([](const std::string& name) -> std::optional<std::string> {
  if (name == "CI") return std::nullopt;
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
});

// Streams of a test run, answers typed at a terminal: nothing typed unless
// given, colour off.
struct TestIO {
  // `io` holds pointers to the members below, so a TestIO must stay in place while it is in use.
  // An empty input reads as end of input, not as an empty line.
  explicit TestIO(std::string input = {}, bool colour = false) : in(std::move(input)) {
    io.in = &in;
    io.out = &out;
    io.err = &err;
    io.stdinIsTerminal = true;
    io.colour = colour;
    io.stdoutIsTerminal = colour;
  }
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  core::IO io;
};

// Writes the entry by hand, so that a test can choose the time stamp or damage it; writeCache
// takes only the version.
void writeCacheFile(const std::filesystem::path& home, const std::string& latest, const std::string& checkedAt) {
  nlohmann::ordered_json entry{{"latest", latest}, {"checked_at", checkedAt}};
  tovrel::testing::writeFile(home / ".tovrel" / "update-check.json", entry.dump(2));
}

// Reads the raw file without readCache's rules on age, so it shows what was written, not what is
// usable. A broken entry throws and fails the test.
std::string cachedLatest(const std::filesystem::path& home) {
  auto json = nlohmann::json::parse(tovrel::testing::readFile(home / ".tovrel" / "update-check.json"));
  return json.at("latest").get<std::string>();
}

// ---- RFC 3339 time stamps ----

class TimeZone {
 public:
  // The member sets TZ before this body runs, so tzset picks up the new zone.
  explicit TimeZone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~TimeZone() { ::tzset(); }

 private:
  ScopedEnv env_;
};

// The parts are added up as UTC, whatever TZ says, so the expected instant does not depend on the
// code under test.
system_clock::time_point at(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long nanos) {
  using namespace std::chrono;
  return time_point_cast<system_clock::duration>(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) +
                                                 seconds(ss) + nanoseconds(nanos));
}

TEST(RFC3339, LocalTimeWithOffsetAndTrimmedFraction) {
  struct Case {
    const char* tz;
    system_clock::time_point t;
    std::string want;
  };
  // In a POSIX TZ value the sign counts westwards, so "XST-5:30" is +05:30: 22:00 UTC plus 5:30 is
  // 03:30 on the next day. "XST+3" is -03:00 and takes 01:02:03 on 1 January back to 22:02:03 on
  // 31 December. Trailing zeros of the fraction go, so 120000000 ns becomes .12, and a fraction of
  // 0 loses its point too.
  const Case cases[] = {
      {"UTC0", at(2024, 3, 5, 6, 7, 8, 123400000), "2024-03-05T06:07:08.1234Z"},
      {"UTC0", at(2024, 3, 5, 6, 7, 8, 0), "2024-03-05T06:07:08Z"},
      {"UTC0", at(2024, 3, 5, 6, 7, 8, 1), "2024-03-05T06:07:08.000000001Z"},
      {"XST-5:30", at(2024, 3, 5, 22, 0, 0, 500000000), "2024-03-06T03:30:00.5+05:30"},
      {"XST+3", at(2024, 1, 1, 1, 2, 3, 120000000), "2023-12-31T22:02:03.12-03:00"},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.tz);
    EXPECT_EQ(formatRFC3339(c.t), c.want) << c.tz;
    EXPECT_EQ(parseRFC3339(c.want), c.t) << c.want;
  }
}

TEST(RFC3339, RejectsWhatIsNotATimeStamp) {
  // Near misses among them: no zone, a point without digits, ten digits in the fraction, 30
  // February, hour 24, an offset without its colon, something after the Z.
  const char* bad[] = {
      "",
      "2024-03-05",
      "2024-03-05 06:07:08Z",
      "2024-03-05T06:07:08",
      "2024-03-05T06:07:08.Z",
      "2024-03-05T06:07:08.1234567891Z",
      "2024-13-05T06:07:08Z",
      "2024-02-30T06:07:08Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T06:07:08+0530",
      "2024-03-05T06:07:08Zjunk",
      // Beyond what the system clock holds (nanoseconds in 64 bits).
      "3099-12-31T23:59:59Z",
      "2262-04-12T00:00:00Z",
      "1677-09-21T00:00:00Z",
      "0000-01-01T00:00:00+23:59",
  };
  for (const char* text : bad) EXPECT_FALSE(parseRFC3339(text)) << text;
  // Signed 64-bit nanoseconds around 1970 reach from 1677-09-21 00:12:43 to 2262-04-11 23:47:16.
  // The refused stamps at midnight on 21 September and 12 April lie just outside, these two just
  // inside.
  EXPECT_EQ(parseRFC3339("2262-04-11T00:00:00.999999999Z"), at(2262, 4, 11, 0, 0, 0, 999999999));
  EXPECT_EQ(parseRFC3339("1677-09-22T00:00:00Z"), at(1677, 9, 22, 0, 0, 0, 0));
}

// ---- The cache file ----

TEST(Cache, WriteMakesAPrivateIndentedFile) {
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  auto before = system_clock::now();
  writeCache(kProcessEnv, "v0.4.5");
  auto after = system_clock::now();

  auto path = dir / ".tovrel" / "update-check.json";
  EXPECT_EQ(cachePath(kProcessEnv).value(), path.string());
  // Windows has no mode bits: there the same modes make owner-only access
  // lists, which the Windows tests check (OwnerOnlyAccess).
  if (!core::kIsWindows) {
    EXPECT_EQ(tovrel::testing::permissionBits(dir / ".tovrel"), 0700u);
    EXPECT_EQ(tovrel::testing::permissionBits(path), 0600u);
  }
  std::string content = tovrel::testing::readFile(path);
  // The layout is fixed to the byte: two spaces of indent, this key order, and no newline after
  // the brace.
  ASSERT_TRUE(content.starts_with("{\n  \"latest\": \"v0.4.5\",\n  \"checked_at\": \"")) << content;
  ASSERT_TRUE(content.ends_with("\"\n}")) << content;
  auto stamp = parseRFC3339(nlohmann::json::parse(content).at("checked_at").get<std::string>());
  ASSERT_TRUE(stamp);
  // The stamp may have been cut to whole seconds, so the lower bound is cut as well: a write at
  // 10:00:00.7 stored as 10:00:00 must still pass.
  EXPECT_GE(*stamp, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(*stamp, after);
  EXPECT_EQ(readCache(kProcessEnv), "v0.4.5");
}

TEST(Cache, RewritingReplacesTheWholeFile) {
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  // The old content is longer than a new entry; overwriting in place without shortening the file
  // would leave a tail behind and make the JSON unreadable.
  tovrel::testing::writeFile(dir / ".tovrel" / "update-check.json", std::string(500, ' ') + "{}");
  writeCache(kProcessEnv, "v1.0.0");
  EXPECT_EQ(cachedLatest(dir.path()), "v1.0.0");
  EXPECT_TRUE(tovrel::testing::readFile(dir / ".tovrel" / "update-check.json").ends_with("}"));
}

// The cache is written like every other file: whole, private, and in its
// own place. A link there (to a profile, or to nowhere) is replaced, and an
// older cache with looser bits ends up 0600.
TEST(Cache, WriteReplacesTheFileInsteadOfWritingThroughIt) {
  if (core::kIsWindows) {
    GTEST_SKIP() << "symbolic links need developer mode on Windows (mingw's libstdc++ cannot make them at all), "
                    "and looser bits are an access list there";
  }
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  const auto cache = dir / ".tovrel" / "update-check.json";
  const auto profile = dir / ".tovrel" / "profiles" / "default.json";
  tovrel::testing::writeFile(profile, "{\"token\": \"secret\"}");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Links resolve from their own directory, .tovrel: the first leads to the profile above, the
  // second to planted.json in the scratch directory, which does not exist.
  const Case cases[] = {{"link to a profile", [&] { std::filesystem::create_symlink("profiles/default.json", cache); }},
                        {"dangling link", [&] { std::filesystem::create_symlink("../planted.json", cache); }},
                        {"readable by all", [&] {
                           tovrel::testing::writeFile(cache, "{}");
                           std::filesystem::permissions(cache, std::filesystem::perms(0644));
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link itself, not its target, and is no error on the first pass when nothing is
    // there.
    std::filesystem::remove(cache);
    c.plant();

    writeCache(kProcessEnv, "v0.4.5");

    EXPECT_FALSE(std::filesystem::is_symlink(cache));
    if (!core::kIsWindows) {
      EXPECT_EQ(tovrel::testing::permissionBits(cache), 0600u);
    }
    EXPECT_EQ(readCache(kProcessEnv), "v0.4.5");
    // Had the write followed a link, either the profile would now hold the cache entry or
    // planted.json would exist.
    EXPECT_EQ(tovrel::testing::readFile(profile), "{\"token\": \"secret\"}");
    EXPECT_FALSE(std::filesystem::exists(dir / "planted.json"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / ".tovrel")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Nothing else may remain beside the cache, such as a temporary file of the write.
    EXPECT_EQ(names, (std::vector<std::string>{"profiles", "update-check.json"}));
  }
}

TEST(Cache, EntriesUpToAnHourOldAreUsable) {
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  struct Case {
    std::chrono::minutes age;
    bool usable;
  };
  // A negative age is a stamp in the future: -600 lies ten hours ahead and still counts as fresh,
  // so only the past side has a limit. The cases stay a minute clear of 60 on both sides, as the
  // clock moves on between writing and reading.
  const Case cases[] = {{std::chrono::minutes(0), true},    {std::chrono::minutes(59), true},
                        {std::chrono::minutes(61), false},  {std::chrono::minutes(-30), true},
                        {std::chrono::minutes(-600), true}, {std::chrono::minutes(24 * 60), false}};
  for (const Case& c : cases) {
    writeCacheFile(dir.path(), "v0.9.0", formatRFC3339(system_clock::now() - c.age));
    EXPECT_EQ(readCache(kProcessEnv).has_value(), c.usable) << c.age.count() << " minutes";
  }
}

TEST(Cache, AnEntryInAnotherZoneCountsByItsInstant) {
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  // TZ is nine hours east of UTC here. A reader that took the UTC digits for local time would see
  // an entry nine and a half hours old and refuse it.
  TimeZone zone("XST-9");
  auto t = system_clock::now() - std::chrono::minutes(30);
  // The same instant written in UTC is still half an hour old.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(t - day));
  char utc[32];
  std::snprintf(utc, sizeof utc, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  writeCacheFile(dir.path(), "v0.9.0", utc);
  EXPECT_EQ(readCache(kProcessEnv), "v0.9.0");
}

TEST(Cache, DamagedOrEmptyEntriesAreNotUsed) {
  ScratchDir dir;
  ScopedEnv home(kHomeVariable, dir.path().string());
  auto path = dir / ".tovrel" / "update-check.json";
  EXPECT_FALSE(readCache(kProcessEnv)) << "no file";
  // The stamp is fresh, so the empty version alone is the reason for refusal.
  writeCacheFile(dir.path(), "", formatRFC3339(system_clock::now()));
  EXPECT_FALSE(readCache(kProcessEnv)) << "empty version";
  writeCacheFile(dir.path(), "v1.0.0", "yesterday");
  EXPECT_FALSE(readCache(kProcessEnv)) << "bad time stamp";
  tovrel::testing::writeFile(path, "{\"latest\": \"v1.0.0\"");
  EXPECT_FALSE(readCache(kProcessEnv)) << "truncated JSON";
  tovrel::testing::writeFile(path, "[\"v1.0.0\"]");
  EXPECT_FALSE(readCache(kProcessEnv)) << "not an object";
  tovrel::testing::writeFile(path, "{\"latest\": 5, \"checked_at\": \"2024-01-01T00:00:00Z\"}");
  EXPECT_FALSE(readCache(kProcessEnv)) << "version not a text";
  // A future stamp would be usable, so this entry fails only because the parser refuses a time the
  // clock cannot hold.
  writeCacheFile(dir.path(), "v1.0.0", "9999-12-31T23:59:59Z");
  EXPECT_FALSE(readCache(kProcessEnv)) << "time stamp beyond the clock";
}

TEST(Cache, WithoutAHomeThereIsNoCache) {
  ScopedEnv home(kHomeVariable, std::nullopt);
  EXPECT_FALSE(cachePath(kProcessEnv));
  writeCache(kProcessEnv, "v1.0.0");  // does nothing, and does not fail
  EXPECT_FALSE(readCache(kProcessEnv));
  // This one lies over the first ScopedEnv; an empty home counts like a missing one.
  ScopedEnv emptyHome(kHomeVariable, "");
  EXPECT_FALSE(cachePath(kProcessEnv));
}

TEST(Cache, AnUnwritableDirectoryIsIgnored) {
  ScratchDir dir;
  // The home is a regular file, so .tovrel cannot be created below it. That fails for any user,
  // while permission bits would not stop root.
  ScopedEnv home(kHomeVariable, (dir / "file-not-dir").string());
  tovrel::testing::writeFile(dir / "file-not-dir", "x");
  writeCache(kProcessEnv, "v1.0.0");
  EXPECT_FALSE(readCache(kProcessEnv));
}

// ---- The two sources ----

TEST(FetchLatestFromMirror, TrimsAndNormalises) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kLatestPath, 200, "0.4.5\n");
  EXPECT_EQ(fetchLatestFromMirror(inAMinute()).value(), "v0.4.5");
  // The "v" is added only where it is missing: this answer has one and keeps it, the one above had
  // none.
  sources.server.serve(kLatestPath, 200, "  v0.4.6 \r\n");
  EXPECT_EQ(fetchLatestFromMirror(inAMinute()).value(), "v0.4.6");
}

TEST(FetchLatestFromMirror, ErrorTexts) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  struct Case {
    int status;
    std::string body, want;
  };
  // Just 200 counts as an answer: with 500 and 201 the body is a good version and is still
  // refused.
  const Case cases[] = {
      {404, "", "mirror returned 404"},
      {500, "0.4.5", "mirror returned 500"},
      {201, "0.4.5", "mirror returned 201"},
      {200, "", "empty latest.txt from mirror"},
      {200, " \n\t\n", "empty latest.txt from mirror"},
  };
  for (const Case& c : cases) {
    sources.server.serve(kLatestPath, c.status, c.body);
    auto got = fetchLatestFromMirror(inAMinute());
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(FetchLatestFromMirror, ATransportFailureIsReturnedUnchanged) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  ScopedEnv mirror("TOVREL_RELEASE_BASE_URL", tovrel::testing::closedAddress() + "/cli");
  auto got = fetchLatestFromMirror(inAMinute());
  ASSERT_FALSE(got);
  // The wording belongs to the transport and varies, so the test checks just that no "mirror ..."
  // text took its place.
  EXPECT_FALSE(got.error().text().starts_with("mirror")) << got.error().text();
  EXPECT_FALSE(got.error().text().empty());
}

TEST(FetchLatestFromGitHub, ReadsTheTagAndCachesIt) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kGitHubLatestPath, 200, R"({"url": "x", "tag_name": "0.5.0", "assets": []})");
  EXPECT_EQ(fetchLatestFromGitHub(kProcessEnv, inAMinute()).value(), "v0.5.0");
  EXPECT_EQ(cachedLatest(dir / "home"), "v0.5.0");
  auto requests = sources.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kGitHubLatestPath);
  auto accept = requests[0].headers.equal_range("Accept");
  // Equal iterators would mean that no Accept header was sent at all, and the next line would then
  // read through an iterator that points at no such header.
  ASSERT_NE(accept.first, accept.second);
  EXPECT_EQ(accept.first->second, "application/vnd.github+json");
}

TEST(FetchLatestFromGitHub, ErrorTexts) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  struct Case {
    int status;
    std::string body, want;
  };
  // A tag that is missing, null or "" is reported as empty; one of another type, or a body that is
  // no object, is a decoding error.
  const Case cases[] = {
      {403, R"({"message": "API rate limit exceeded"})", "github API returned 403"},
      {404, "", "github API returned 404"},
      {200, "{}", "empty tag_name from GitHub"},
      {200, R"({"tag_name": ""})", "empty tag_name from GitHub"},
      {200, R"({"tag_name": null})", "empty tag_name from GitHub"},
      {200, R"({"tag_name": 5})", "decode GitHub release: tag_name is not a string"},
      {200, R"(["v1.0.0"])", "decode GitHub release: not a JSON object"},
  };
  for (const Case& c : cases) {
    sources.server.serve(kGitHubLatestPath, c.status, c.body);
    auto got = fetchLatestFromGitHub(kProcessEnv, inAMinute());
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().text(), c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / ".tovrel" / "update-check.json"));
}

TEST(FetchLatestFromGitHub, MalformedJSONGivesTheDecodersError) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kGitHubLatestPath, 200, "<html>rate limited</html>");
  auto got = fetchLatestFromGitHub(kProcessEnv, inAMinute());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("[json.exception.parse_error.101]")) << got.error().text();
}

// ---- fetchLatestVersion: mirror, cache, GitHub ----

class FetchLatestVersion : public ::testing::Test {
 protected:
  // Declaration order matters: `sources` and `home` are initialised from `dir`, and `dir` is
  // destroyed last.
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};
  std::filesystem::path home = dir / "home";
};

TEST_F(FetchLatestVersion, TheMirrorAnswersAndIsCached) {
  sources.server.serve(kLatestPath, 200, "0.4.5\n");
  // Both other sources hold different versions, so the result shows that the mirror won, and the
  // list of paths that GitHub was not asked.
  sources.server.serve(kGitHubLatestPath, 200, R"({"tag_name": "v9.0.0"})");
  writeCacheFile(home, "v0.1.0", formatRFC3339(system_clock::now()));
  EXPECT_EQ(fetchLatestVersion(kProcessEnv, inAMinute()).value(), "v0.4.5");
  EXPECT_EQ(sources.server.paths(), Paths{kLatestPath});
  EXPECT_EQ(cachedLatest(home), "v0.4.5");
}

TEST_F(FetchLatestVersion, AFailingMirrorFallsBackToAFreshCacheEntry) {
  sources.server.serve(kLatestPath, 502, "bad gateway");
  sources.server.serve(kGitHubLatestPath, 200, R"({"tag_name": "v9.0.0"})");
  writeCacheFile(home, "v0.4.7", formatRFC3339(system_clock::now() - std::chrono::minutes(59)));
  EXPECT_EQ(fetchLatestVersion(kProcessEnv, inAMinute()).value(), "v0.4.7");
  EXPECT_EQ(sources.server.paths(), Paths{kLatestPath}) << "GitHub must not be asked";
}

TEST_F(FetchLatestVersion, AStaleCacheEntrySendsItToGitHub) {
  sources.server.serve(kLatestPath, 502, "bad gateway");
  sources.server.serve(kGitHubLatestPath, 200, R"({"tag_name": "v0.4.8"})");
  // Two minutes older than in the test above and past the hour: the entry is skipped, and GitHub's
  // answer then replaces it.
  writeCacheFile(home, "v0.4.7", formatRFC3339(system_clock::now() - std::chrono::minutes(61)));
  EXPECT_EQ(fetchLatestVersion(kProcessEnv, inAMinute()).value(), "v0.4.8");
  EXPECT_EQ(sources.server.paths(), (Paths{kLatestPath, kGitHubLatestPath}));
  EXPECT_EQ(cachedLatest(home), "v0.4.8");
}

TEST_F(FetchLatestVersion, AnEmptyMirrorAnswerCountsAsFailure) {
  sources.server.serve(kLatestPath, 200, "\n");
  sources.server.serve(kGitHubLatestPath, 200, R"({"tag_name": "v0.4.8"})");
  EXPECT_EQ(fetchLatestVersion(kProcessEnv, inAMinute()).value(), "v0.4.8");
}

TEST_F(FetchLatestVersion, WhenEverythingFailsGitHubsErrorIsReturned) {
  // The two status codes differ so that the error text tells whose failure came back.
  sources.server.serve(kLatestPath, 500, "");
  sources.server.serve(kGitHubLatestPath, 503, "");
  auto got = fetchLatestVersion(kProcessEnv, inAMinute());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "github API returned 503");
  EXPECT_FALSE(std::filesystem::exists(home / ".tovrel" / "update-check.json"));
}

// ---- The automatic check and its prompt ----

class Prompt : public ::testing::Test {
 protected:
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};

  void offer(const std::string& latest) { sources.server.serve(kLatestPath, 200, latest + "\n"); }

  // The prompt ends without a newline, as the answer is typed behind it.
  std::string notice() const {
    return "\n⚠ A new version of tovrel is available: v0.4.5 (you have v0.4.4)\nWould you like to update now? [y/N]: ";
  }
  // The address under GitHub's path, which the failure text names because it is the last one
  // tried, after the mirror.
  std::string assetURL() const {
    return sources.server.url() + "/tovrelsh/tovrel-cli/releases/download/v0.4.5/" +
           archiveFilename("v0.4.5", buildSystemName(), buildProcessorName());
  }
};

TEST_F(Prompt, DeclinedAnswersLeaveAnEmptyLine) {
  offer("0.4.5");
  // An answer that merely starts with y, such as "yep" or "y e s", is a refusal; "" is end of
  // input.
  for (std::string answer : {"n\n", "\n", "yep\n", "", "no\n", "y e s\n"}) {
    TestIO t(answer);
    MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", {"tovrel", "sites"});
    EXPECT_EQ(t.out.str(), notice() + "\n") << ::testing::PrintToString(answer);
    EXPECT_EQ(t.err.str(), "");
  }
  // No case may have gone on to GitHub or to a download.
  for (const std::string& path : sources.server.paths()) EXPECT_EQ(path, kLatestPath);
}

TEST_F(Prompt, AcceptedAnswersRunTheUpdateAndAFailureLetsTheCommandGoOn) {
  offer("0.4.5");
  // Case and surrounding blanks do not matter, and the last answer ends without a newline. The
  // server has no archive for v0.4.5, so each update stops at a 404 and the call returns normally
  // for the command to go on.
  for (std::string answer : {"y\n", "Y\n", "  yes  \n", "YES\n", "yes"}) {
    TestIO t(answer);
    MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", {"tovrel", "sites"});
    EXPECT_EQ(t.out.str(), notice() +
                               "\n⟳ Updating tovrel to v0.4.5...\n"
                               "Update failed: update failed: download failed: " +
                               assetURL() +
                               " returned 404\n"
                               "Continuing with the current version.\n\n")
        << ::testing::PrintToString(answer);
  }
}

TEST_F(Prompt, WhereNobodyCanAnswerNothingIsAskedOfTheNetworkOrPrinted) {
  offer("0.4.5");
  struct Case {
    std::string name;
    bool terminal;
    std::optional<std::string> ci;
    bool checks;
  };
  const std::vector<Case> cases = {
      {"input from a pipe or file", false, std::nullopt, false},
      {"a CI job", true, "true", false},
      {"CI set but empty", true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves all cases, so the requests of the case before must go first.
    sources.server.clearPaths();
    TestIO t("n\n");
    t.io.stdinIsTerminal = c.terminal;
    // Only CI is replaced; everything else still comes from the process.
    const core::Environment env([&](const std::string& name) -> std::optional<std::string> {
      if (name == "CI") return c.ci;
      return kProcessEnv.find(name);
    });
    MaybePromptAndUpdate(t.io, kSystemClock, env, "v0.4.4", {"tovrel", "link", "show"});
    if (c.checks) {
      EXPECT_EQ(t.out.str(), notice() + "\n");
    } else {
      EXPECT_EQ(t.out.str(), "");
      EXPECT_EQ(sources.server.paths(), Paths{});
      // The typed line must still be there, for the command itself to read.
      EXPECT_EQ(core::readLine(t.in), "n\n");
    }
  }
}

TEST_F(Prompt, ColoursTheNoticeAndTheFailure) {
  offer("0.4.5");
  TestIO t("y\n", true);
  // The version comes without its "v" and is shown with it. With colour on, the question itself
  // stays plain.
  MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "0.4.4", {"tovrel"});
  EXPECT_EQ(t.out.str(),
            "\n\x1b[33m⚠ A new version of tovrel is available: v0.4.5 (you have v0.4.4)\x1b[0m\n"
            "Would you like to update now? [y/N]: \n"
            "\x1b[36m⟳ Updating tovrel to v0.4.5...\x1b[0m\n"
            "\x1b[31mUpdate failed: update failed: download failed: " +
                assetURL() +
                " returned 404\x1b[0m\n"
                "Continuing with the current version.\n\n");
}

TEST_F(Prompt, NothingWhenUpToDateOrNewer) {
  // v0.4.4-rc.1 is a pre-release of the running version and so counts as older than it.
  for (std::string latest : {"0.4.4", "v0.4.4", "v0.4.4-rc.1", "v0.4.3", "v0.4"}) {
    offer(latest);
    TestIO t("y\n");
    MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", {"tovrel"});
    EXPECT_EQ(t.out.str(), "") << latest;
  }
}

TEST_F(Prompt, WhatIsNoReleaseVersionIsNoRelease) {
  // Download addresses are built from it: a path, a word, a megabyte.
  for (const std::string& latest :
       {std::string("nightly"), std::string("vZZZ"), std::string("v0.4.9/../../../evil"), std::string("v1"),
        std::string("v1.2.3+build"), std::string("v9.9.9-"), "v9." + std::string(5 << 20, '9')}) {
    // The last name holds 5 << 20 nines, 5,242,880 of them; the trace shows its first 40
    // characters.
    SCOPED_TRACE(latest.substr(0, 40));
    sources.server.serve(kLatestPath, 200, latest);
    // Both sources give the same name, so the fallback to GitHub cannot supply a good one.
    sources.server.serve(kGitHubLatestPath, 200, "{\"tag_name\": \"" + latest + "\"}");
    TestIO t("y\n");
    MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", {"tovrel"});
    EXPECT_EQ(t.out.str(), "");
    EXPECT_FALSE(readCache(kProcessEnv));
  }
}

TEST_F(Prompt, FailuresToFindTheLatestAreSilent) {
  sources.server.serve(kLatestPath, 500, "");
  sources.server.serve(kGitHubLatestPath, 500, "");
  TestIO t("y\n");
  MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", {"tovrel"});
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(sources.server.paths(), (Paths{kLatestPath, kGitHubLatestPath}));
}

TEST_F(Prompt, DevelopmentBuildsNeverCheck) {
  offer("0.4.5");
  for (std::string version : {"", "dev"}) {
    TestIO t("y\n");
    MaybePromptAndUpdate(t.io, kSystemClock, kProcessEnv, version, {"tovrel"});
    EXPECT_EQ(t.out.str(), "");
  }
  EXPECT_EQ(sources.server.paths(), Paths{});
}

TEST_F(Prompt, SkipVariableMustBeExactlyOne) {
  offer("0.4.5");
  {
    TestIO t("n\n");
    // Environment::of knows this one variable, so neither a CI setting nor a home directory
    // reaches the call.
    MaybePromptAndUpdate(t.io, kSystemClock, core::Environment::of({{"TOVREL_SKIP_UPDATE", "1"}}), "v0.4.4",
                         {"tovrel"});
    EXPECT_EQ(t.out.str(), "");
    EXPECT_EQ(sources.server.paths(), Paths{});
  }
  // No trimming and no truth words: " 1" and "true" leave the check on.
  for (std::string value : {"true", "yes", "0", "", " 1"}) {
    TestIO t("n\n");
    MaybePromptAndUpdate(t.io, kSystemClock, core::Environment::of({{"TOVREL_SKIP_UPDATE", value}}), "v0.4.4",
                         {"tovrel"});
    EXPECT_EQ(t.out.str(), notice() + "\n") << ::testing::PrintToString(value);
  }
}

TEST_F(Prompt, TheCheckGivesUpWithinItsLimit) {
  // A clock that reads the check's limit, less a moment, behind the steady
  // clock: by its reading the deadline is a moment away when the check
  // starts. The mirror answers far later; the command must not wait for it,
  // and GitHub is not asked once the time is up.
  const auto moment = std::chrono::milliseconds(300);
  core::Clock behind;
  // With now = T - kCheckTimeout + 300 ms, a deadline of now + kCheckTimeout is T + 300 ms: the
  // limit cancels out, and the test needs no full wait.
  behind.now = [&] { return steady_clock::now() - kCheckTimeout + moment; };
  sources.server.serve(kLatestPath, 200, "0.4.5", std::chrono::seconds(17));
  TestIO t("y\n");
  auto started = steady_clock::now();
  MaybePromptAndUpdate(t.io, behind, kProcessEnv, "v0.4.4", {"tovrel"});
  // At least the 300 ms must pass, or the check gave up before its deadline; the upper bound lies
  // well below the 17 s the mirror takes.
  EXPECT_GE(steady_clock::now() - started, moment);
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(sources.server.paths(), Paths{kLatestPath});
}

// ---- The self-update command's work ----

TEST(SelfUpdate, RefusesDevelopmentBuilds) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  for (std::string version : {"dev", ""}) {
    TestIO t;
    auto got = SelfUpdate(t.io, kSystemClock, kProcessEnv, version, "tovrel");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "self-update is not available for development builds (version: \"" + version +
                                      "\"). Install a release from " + build::kProductURL);
    EXPECT_EQ(t.out.str(), "");
  }
  EXPECT_EQ(sources.server.paths(), Paths{});
}

TEST(SelfUpdate, ReportsWhyTheCheckFailed) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // The mirror has no answer set up here, so the check goes on to GitHub, whose error is passed on
  // behind a prefix.
  sources.server.serve(kGitHubLatestPath, 200, "{}");
  TestIO t;
  auto got = SelfUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", "tovrel");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "could not check for updates: empty tag_name from GitHub");
  EXPECT_EQ(t.out.str(), "");
}

TEST(SelfUpdate, ANameThatIsNoReleaseVersionFailsTheCheck) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kLatestPath, 200, "v0.4.9/../../../evil");
  // The tag is 101 characters long; the error quotes its first 64, the "v" and 63 nines.
  sources.server.serve(kGitHubLatestPath, 200, "{\"tag_name\": \"v" + std::string(100, '9') + "\"}");
  TestIO t;
  auto got = SelfUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", "tovrel");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "could not check for updates: not a release version: \"v" + std::string(63, '9') + "\"");
  EXPECT_EQ(t.out.str(), "");
}

TEST(SelfUpdate, AlreadyUpToDate) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kLatestPath, 200, "0.4.4");
  for (bool colour : {false, true}) {
    TestIO t("", colour);
    // The running version lacks the "v" and so does the mirror's answer; both are shown with one
    // and compare as equal.
    ASSERT_TRUE(SelfUpdate(t.io, kSystemClock, kProcessEnv, "0.4.4", "tovrel"));
    EXPECT_EQ(t.out.str(), colour ? "Current version: v0.4.4\nLatest version:  v0.4.4\n"
                                    "\x1b[32m✓ tovrel is already up to date.\x1b[0m\n"
                                  : "Current version: v0.4.4\nLatest version:  v0.4.4\n"
                                    "✓ tovrel is already up to date.\n");
  }
}

TEST(SelfUpdate, AFailedInstallIsReturned) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kLatestPath, 200, "v0.4.5");
  TestIO t;
  auto got = SelfUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", "tovrel");
  ASSERT_FALSE(got);
  std::string asset = archiveFilename("v0.4.5", buildSystemName(), buildProcessorName());
  EXPECT_EQ(got.error().text(), "update failed: download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v0.4.5/" + asset + " returned 404");
  EXPECT_EQ(t.out.str(), "Current version: v0.4.4\nLatest version:  v0.4.5\n\n⟳ Updating tovrel to v0.4.5...\n");
  // The archive is asked for at the mirror first and then under GitHub's path; the error above
  // names the second address only.
  EXPECT_EQ(sources.server.paths(),
            (Paths{kLatestPath, "/cli/v0.4.5/" + asset, "/tovrelsh/tovrel-cli/releases/download/v0.4.5/" + asset}));
}

TEST(SelfUpdate, AnArchiveWithoutChecksumsIsNotInstalled) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve(kLatestPath, 200, "v0.4.5");
  std::string asset = archiveFilename("v0.4.5", buildSystemName(), buildProcessorName());
  // The archive arrives but checksums.txt is found at neither source, so the update has to end
  // before the archive is used.
  sources.server.serve("/cli/v0.4.5/" + asset, 200, "would replace the test program");
  TestIO t;
  auto got = SelfUpdate(t.io, kSystemClock, kProcessEnv, "v0.4.4", "tovrel");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "update failed: failed to download checksums: download failed: " + sources.server.url() +
                "/tovrelsh/tovrel-cli/releases/download/v0.4.5/checksums.txt returned 404");
}

TEST(ReleaseMirrorHost, FollowsTheEffectiveMirror) {
  {
    // The inner block restores the variable before the next one sets it; with none set the
    // built-in address counts.
    ScopedEnv mirror("TOVREL_RELEASE_BASE_URL", std::nullopt);
    EXPECT_EQ(releaseMirrorHost(), urlHostName(build::kReleaseBaseURL));
  }
  ScopedEnv mirror("TOVREL_RELEASE_BASE_URL", "https://downloads.example.org:8443/cli/");
  EXPECT_EQ(releaseMirrorHost(), "downloads.example.org");
  // The base address keeps the port but loses the slash at its end.
  EXPECT_EQ(releaseBaseURL(), "https://downloads.example.org:8443/cli");
}

TEST(URLHostName, Table) {
  struct Case {
    std::string url, want;
  };
  // Port, login, IPv6 brackets and a query straight after the host are all cut off; an empty
  // address gives an empty name, not an error.
  const Case cases[] = {
      {"https://releases.tovrel.com/cli", "releases.tovrel.com"},
      {"http://127.0.0.1:8080/cli", "127.0.0.1"},
      {"https://user:pw@host.example/x", "host.example"},
      {"http://[::1]:9000/cli", "::1"},
      {"https://host.example?x=1", "host.example"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(urlHostName(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace tovrel::update
