#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/error.h"
#include "core/io.h"
#include "update/download.h"
#include "update/update.h"

// Finding the newest release: the mirror's latest.txt, a one-hour cache in
// the configuration directory, GitHub's latest-release endpoint.
namespace tovrel::update {

// Limit of the automatic check before a command.
inline constexpr std::chrono::seconds kCheckTimeout{15};
// Limit of an update, counted from the moment it was decided.
inline constexpr std::chrono::seconds kUpdateTimeout{600};
// How long a cached answer may stand in for a failing mirror (inclusive).
inline constexpr std::chrono::hours kCacheLifetime{1};

// The update-check cache file, "update-check.json" in the configuration
// directory of `env`'s home. Fails when the home directory is unknown.
core::Result<std::string> cachePath(const core::Environment& env);

// The cached latest version, when the cache file holds a decodable entry
// with a non-empty version that is at most an hour old (entries from the
// future count as fresh). Any failure means no entry.
std::optional<std::string> readCache(const core::Environment& env);

// Records `version` as the latest, checked now. Failures are ignored: the
// cache only saves a request.
void writeCache(const core::Environment& env, std::string_view version);

// RFC 3339 in local time with up to nine fractional digits (trailing zeros
// dropped) and the zone offset, or "Z" when the offset is zero.
std::string formatRFC3339(std::chrono::system_clock::time_point t);
// Reads what formatRFC3339 writes (any offset, "Z" or "z"). A time the
// system clock cannot hold (before September 1677 or after April 2262) is
// not a time stamp.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

// "latest.txt" from the mirror, normalised. Errors: the transport's,
// "mirror returned %d", "empty latest.txt from mirror".
core::Result<std::string> fetchLatestFromMirror(Deadline deadline);

// The latest release's "tag_name" from GitHub, normalised; written to the
// cache. Errors: the transport's, "github API returned %d", the decoder's,
// "empty tag_name from GitHub".
core::Result<std::string> fetchLatestFromGitHub(const core::Environment& env, Deadline deadline);

// The mirror (caching its answer), else a usable cache entry, else GitHub.
// Only GitHub's error is ever returned.
core::Result<std::string> fetchLatestVersion(const core::Environment& env, Deadline deadline);

// Prints a note when the update will go through the Windows Installer,
// which asks for administrator permission.
void printMSIAdminHint(const core::IO& io);

// Installs `latest` and restarts with `args`, returning how this process
// ends; fails with "update failed: %w".
core::Result<ProcessEnd> runUpdate(const core::IO& io, const core::Environment& env, Deadline deadline,
                                   std::string_view current, std::string_view latest,
                                   const std::vector<std::string>& args);

}  // namespace tovrel::update
