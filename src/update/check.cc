/*
 * Finds the newest released version and offers or carries out an update to it.
 * MaybePromptAndUpdate and SelfUpdate both ask fetchLatestVersion, which tries the mirror, then
 * the cache file, then GitHub, and both pass the version on to runUpdate, which installs it and
 * restarts. The cache file carries an answer from one run to the next: writeCache stamps it
 * through formatRFC3339 and readCache judges its age through parseRFC3339, so the two must agree
 * on the format. The prompted path lets the user's command go on after a failure, while SelfUpdate
 * returns the error.
 */
#include "update/check.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "api/http.h"
#include "config/config.h"
#include "core/file.h"
#include "core/format.h"
#include "core/system.h"
#include "core/text.h"
#include "update/fsutil.h"
#include "update/install.h"
#include "update/managed.h"

namespace tovrel::update {

namespace {

using std::chrono::system_clock;

// Gives -1 when either character is not a digit or the text ends too early, so callers may read
// first and test the sign later. "07" gives 7.
int twoDigits(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

core::Result<std::string> cachePath(const core::Environment& env) {
  TOVREL_TRY_ASSIGN(std::string dir, config::TovrelDir(env));
  return core::joinPath(dir, "update-check.json");
}

std::string formatRFC3339(system_clock::time_point t) {
  // Rounding down instead of towards zero keeps the fraction non-negative before 1970: -0.25 s
  // splits into second -1 and 750000000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count();
  std::time_t whole = system_clock::to_time_t(seconds);
  long offsetSeconds = 0;
  const std::tm local = core::localTime(whole, offsetSeconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = stamp;
  if (nanos != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    // Nine padded digits lose their trailing zeros, so 250000000 ns ends as ".25". Since nanos is
    // not 0, some other digit stops the loop before it reaches the dot.
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  long offsetMinutes = offsetSeconds / 60;
  if (offsetMinutes == 0) {
    text += 'Z';
  } else {
    char zone[24];
    // The sign is printed on its own, so hours and minutes come from the magnitude: -210 minutes
    // gives 3 and 30, written "-03:30".
    long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    text += zone;
  }
  return text;
}

// The shortest stamp has 20 characters, 19 for date and time plus "Z". Checking that length first
// keeps the fixed positions below within the text.
std::optional<system_clock::time_point> parseRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int century = twoDigits(s, 0), yearInCentury = twoDigits(s, 2);
  int month = twoDigits(s, 5), day = twoDigits(s, 8);
  int hour = twoDigits(s, 11), minute = twoDigits(s, 14), second = twoDigits(s, 17);
  if (century < 0 || yearInCentury < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(century * 100 + yearInCentury),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // The digit checks let through month 13 or 30 February; the calendar check refuses them.
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    int digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // A tenth digit is finer than a nanosecond and makes the stamp invalid; it is not rounded
      // away.
      if (digits == 9) return std::nullopt;
      nanos = nanos * 10 + (s[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales the digits read to nanoseconds: ".25" arrives as 25 with two digits, and seven more
    // factors of ten make 250000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  long offsetSeconds = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    // twoDigits checks its own bounds, so both reads may come before the length test. That test
    // must stay ahead of s[at + 3] in the condition.
    int zh = twoDigits(s, at + 1), zm = twoDigits(s, at + 4);
    if (at + 6 > s.size() || s[at + 3] != ':' || zh < 0 || zh > 23 || zm < 0 || zm > 59) return std::nullopt;
    // "+05:30" gives 19800 seconds. The offset is subtracted below because such a clock runs ahead
    // of UTC: 12:00+05:30 is 06:30 UTC.
    offsetSeconds = (zh * 60L + zm) * 60L * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  std::chrono::sys_seconds t = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                               std::chrono::seconds(second) - std::chrono::seconds(offsetSeconds);
  // The clock counts nanoseconds, which reach only about 292 years either
  // side of 1970; a stamp outside that range is not a time it can hold.
  constexpr auto kReach =
      std::chrono::floor<std::chrono::seconds>(system_clock::duration::max()) - std::chrono::seconds(1);
  // Compared in whole seconds, before the conversion to the clock's finer unit could overflow. The
  // one second held back in kReach leaves room for the fraction added next.
  if (t.time_since_epoch() > kReach || t.time_since_epoch() < -kReach) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(t + std::chrono::nanoseconds(nanos));
}

std::optional<std::string> readCache(const core::Environment& env) {
  auto path = cachePath(env);
  if (!path) return std::nullopt;
  auto content = core::readFile(*path);
  if (!content) return std::nullopt;
  try {
    auto json = nlohmann::json::parse(*content);
    if (!json.is_object()) return std::nullopt;
    std::string latest = json.value("latest", std::string());
    // A missing "checked_at" becomes an empty text, which parseRFC3339 refuses. A value that is
    // not a string makes value() throw, and the catch below turns that into no entry.
    auto checkedAt = parseRFC3339(json.value("checked_at", std::string()));
    if (!isReleaseVersion(latest) || !checkedAt) return std::nullopt;
    if (system_clock::now() - *checkedAt > kCacheLifetime) return std::nullopt;
    return latest;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void writeCache(const core::Environment& env, std::string_view version) {
  auto path = cachePath(env);
  if (!path) return;
  if (!core::makeDirs(core::parentDir(*path), 0700)) return;
  nlohmann::ordered_json entry;
  entry["latest"] = std::string(version);
  entry["checked_at"] = formatRFC3339(system_clock::now());
  // Like every other file of the program: a reader never sees half a cache,
  // and a link in the cache's place is replaced rather than written through.
  (void)core::writeFileAtomic(*path, entry.dump(2), 0600);
}

// Leaves caching to fetchLatestVersion, whereas fetchLatestFromGitHub writes the cache itself.
core::Result<std::string> fetchLatestFromMirror(Deadline deadline) {
  api::HttpRequest request = releaseRequest(releaseBaseURL() + "/latest.txt", deadline);
  TOVREL_TRY_ASSIGN(api::HttpResponse response, api::perform(request));
  if (response.status != 200) return core::fail(core::format("mirror returned %d", response.status));
  std::string body = core::trim(response.body);
  if (body.empty()) return core::fail("empty latest.txt from mirror");
  std::string latest = normalizeVersion(body);
  // A status of 200 does not prove that the body is a version; it could be an HTML page. The check
  // runs on the normalised text, the same text that is returned.
  TOVREL_TRY(checkReleaseVersion(latest));
  return latest;
}

core::Result<std::string> fetchLatestFromGitHub(const core::Environment& env, Deadline deadline) {
  api::HttpRequest request =
      releaseRequest(core::format("%s/repos/%s/releases/latest", gitHubAPIURL(), kRepository), deadline);
  request.headers = {{"Accept", "application/vnd.github+json"}};
  TOVREL_TRY_ASSIGN(api::HttpResponse response, api::perform(request));
  if (response.status != 200) return core::fail(core::format("github API returned %d", response.status));
  std::string tag;
  try {
    // Only the first JSON value counts; anything after it is not looked at.
    // A stray byte in some other field (the release notes, say) must not
    // make the tag unreadable.
    std::istringstream in(core::replaceInvalidUTF8(response.body));
    nlohmann::json release;
    in >> release;
    if (!release.is_object()) return core::fail("decode GitHub release: not a JSON object");
    // A missing or null tag_name leaves `tag` empty and is reported further down as an empty tag;
    // a value of another type is a decoding error.
    auto found = release.find("tag_name");
    if (found != release.end() && !found->is_null()) {
      if (!found->is_string()) return core::fail("decode GitHub release: tag_name is not a string");
      tag = found->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return core::fail(e.what());
  }
  std::string latest = normalizeVersion(tag);
  if (latest.empty()) return core::fail("empty tag_name from GitHub");
  TOVREL_TRY(checkReleaseVersion(latest));
  // Written only after the check, since readCache drops an entry that is not a release version.
  writeCache(env, latest);
  return latest;
}

core::Result<std::string> fetchLatestVersion(const core::Environment& env, Deadline deadline) {
  // The cache is read only once the mirror has failed, so a fresh entry cannot hide a newer
  // release while the mirror answers. The mirror's error is dropped. Both requests share one
  // deadline, so time spent waiting for the mirror is lost to GitHub.
  if (auto mirror = fetchLatestFromMirror(deadline); mirror && !mirror->empty()) {
    writeCache(env, *mirror);
    return *mirror;
  }
  if (auto cached = readCache(env)) return *cached;
  return fetchLatestFromGitHub(env, deadline);
}

void printMSIAdminHint(const core::IO& io) {
  auto programPath = executablePath();
  if (programPath && takesInstallerRoute(*programPath)) {
    io.print(core::Colour::None, "  This update may request administrator permission (MSI install).");
  }
}

core::Result<ProcessEnd> runUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                   std::string_view /*current*/, std::string_view latest,
                                   const std::vector<std::string>& args) {
  io.print(core::Colour::None, "");
  io.print(core::Colour::Cyan, "⟳ Updating tovrel to %s...", latest);
  auto applied = applyUpdate(io, env, deadline, latest, args);
  if (!applied) return core::failWrap("update failed: %w", applied.error());
  // The result has two layers: an error was handled above, and a set inner value already says how
  // this process ends. In that case neither the success lines nor the restart below may follow.
  if (*applied) return **applied;
  io.print(core::Colour::Green, "✓ Updated to %s", latest);
  io.print(core::Colour::None, "⟳ Verifying new version...");
  io.print(core::Colour::None, "");
  return restart(io, args);
}

std::optional<ProcessEnd> MaybePromptAndUpdate(const core::IO& io, const core::Clock& clock,
                                               const core::Environment& env, const std::string& version,
                                               const std::vector<std::string>& argv) {
  // An empty return means that the caller carries on with the current version. The tests that need
  // no network come first, so a skipped check costs no request.
  if (shouldSkipVersionCheck(version)) return std::nullopt;
  if (env.find("TOVREL_SKIP_UPDATE") == "1") return std::nullopt;
  // Where nobody can answer (input from a pipe or file, a CI job) there is
  // nothing to offer: no request, no notice.
  if (!io.stdinIsTerminal || !env.get("CI").empty()) return std::nullopt;

  auto latest = fetchLatestVersion(env, clock.now() + kCheckTimeout);
  // A failed check stays silent here, because the user asked for some other command.
  if (!latest || !isNewer(version, *latest)) return std::nullopt;
  // A package manager keeps this program current; it is not offered here.
  if (auto path = executablePath(); path && packageManagerOf(*path)) return std::nullopt;

  io.print(core::Colour::None, "");
  io.print(core::Colour::Yellow, "⚠ A new version of tovrel is available: %s (you have %s)", *latest,
           normalizeVersion(version));
  printMSIAdminHint(io);
  io.write("Would you like to update now? [y/N]: ");
  // Without an input stream the answer is empty, which counts as no, like just pressing Enter.
  // Case and surrounding blanks do not matter: " YES " is accepted.
  std::string answer = io.in != nullptr ? core::readLine(*io.in) : std::string();
  answer = core::trim(core::toLower(answer));
  if (answer != "y" && answer != "yes") {
    io.print(core::Colour::None, "");
    return std::nullopt;
  }
  // The user may have taken minutes to answer; the update gets its own
  // full limit from now on.
  auto deadline = clock.now() + kUpdateTimeout;
  // argv is handed on for the restart, so the new version receives the command line the user
  // typed.
  auto updated = runUpdate(io, env, deadline, version, *latest, argv);
  if (!updated) {
    io.print(core::Colour::Red, "Update failed: %s", updated.error().text());
    io.print(core::Colour::None, "Continuing with the current version.");
    io.print(core::Colour::None, "");
    return std::nullopt;
  }
  return *updated;
}

core::Result<std::optional<ProcessEnd>> SelfUpdate(const core::IO& io, const core::Clock& clock,
                                                   const core::Environment& env, const std::string& version,
                                                   const std::string& programPath) {
  if (shouldSkipVersionCheck(version)) {
    return core::fail(
        core::format("self-update is not available for development builds (version: %q). Install a release from %s",
                     version, productURL()));
  }
  if (auto path = executablePath(); path) {
    // Checked before any request, since a managed installation is refused whatever the latest
    // version is. The manager's record travels with the error as its payload, next to the readable
    // text.
    if (auto managed = packageManagerOf(*path)) {
      return core::fail(core::Error::withPayload(
          core::format("tovrel was installed %s; update it with: %s", managed->how, managed->updateCommand), *managed));
    }
  }
  // One limit covers both the lookup and the installation, as no question to the user comes
  // between them.
  auto deadline = clock.now() + kUpdateTimeout;
  auto latest = fetchLatestVersion(env, deadline);
  if (!latest) return core::failWrap("could not check for updates: %w", latest.error());

  std::string current = normalizeVersion(version);
  io.writef("Current version: %s\n", current);
  io.writef("Latest version:  %s\n", *latest);
  if (!isNewer(current, *latest)) {
    io.print(core::Colour::Green, "✓ tovrel is already up to date.");
    // Being up to date is a success without a process end, unlike the errors above.
    return std::nullopt;
  }
  printMSIAdminHint(io);
  // The restart gets "--version" in place of the original arguments, so the new program is not
  // sent into another self-update.
  TOVREL_TRY_ASSIGN(ProcessEnd ended, runUpdate(io, env, deadline, current, *latest, {programPath, "--version"}));
  return ended;
}

}  // namespace tovrel::update
