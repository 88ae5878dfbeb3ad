#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "core/error.h"

// Fetching release files: the archive or installer package of a version, and
// the release's checksums.txt that vouches for them.
namespace tovrel::update {

// The caller's time limit for a whole operation.
using Deadline = std::chrono::steady_clock::time_point;

// Limit of one request, answer body included.
inline constexpr std::chrono::seconds kRequestTimeout{15};

// A GET of `url` with the per-request limit and the caller's deadline.
api::HttpRequest releaseRequest(std::string url, Deadline deadline);

// The largest release file taken: many times the size of a release, small
// enough that a runaway answer cannot fill the disk.
inline constexpr std::uint64_t kMaxDownloadBytes = 256ull << 20;

// "tovrel_<system>_<processor>.zip" for "windows", ".tar.gz" for any other
// system. The version is not part of the name.
std::string archiveFilename(std::string_view version, std::string_view system, std::string_view processor);

// "tovrel_windows_arm64.msi" for "arm64", else "tovrel_windows_amd64.msi".
std::string msiFilename(std::string_view processor);

// Where a release file can be fetched, in the order to try: the mirror's
// versioned copy, then GitHub's release download.
std::vector<std::string> releaseFileURLs(std::string_view version, std::string_view name);

// The installer package's addresses: the mirror's versioned copy, the
// mirror's unversioned copy, GitHub's release download.
std::vector<std::string> msiURLs(std::string_view version, std::string_view name);

// Tries each address in order and stores the first answer with status 200
// in `dest` (created or emptied per attempt, bits 0666 less the umask).
// A status other than 200 is remembered as "<url> returned <status>";
// transport and write failures are remembered too, and the next address is
// tried; so is an answer longer than kMaxDownloadBytes ("response too
// large"), whose partial file is removed. A destination that cannot be
// created fails at once with the platform's error. When no address
// delivered: "download failed: %w" with the last attempt's failure.
core::Status downloadFromURLs(Deadline deadline, const std::vector<std::string>& urls, const std::string& dest);

// Downloads the release archive for this system and processor into `dest`.
core::Status downloadRelease(Deadline deadline, std::string_view version, std::string_view system,
                             std::string_view processor, const std::string& dest);

// The digest listed for `asset` in a checksums.txt text (lines of
// "<hex digest>  <name>", the name optionally marked binary with "*").
// Fails with "no checksum for <asset> in checksums.txt".
core::Result<std::string> checksumFor(std::string_view checksums, std::string_view asset);

// Fetches the release's checksums.txt into `workDir` (same address order as
// the release files) and compares the SHA-256 of `file` with the line for
// `asset`. Failures: "failed to download checksums: %w", "no checksum for %s
// in checksums.txt", "checksum mismatch for %s", or a read error of `file`.
core::Status verifyReleaseFile(Deadline deadline, std::string_view version, const std::string& file,
                               std::string_view asset, const std::string& workDir);

}  // namespace tovrel::update
