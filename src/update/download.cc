/*
 * Builds the names and addresses of release files, fetches them to disk and compares them with the
 * release's SHA-256 list. A name goes into an address list, and downloadFromURLs() works through
 * it until one answer is stored in full. The checksum list takes the same download path as the
 * file it describes, so the size and time limits hold for both. Nothing is kept between calls;
 * verifyReleaseFile() reads from disk, so the download has to come first.
 */
#include "update/download.h"

#include <cerrno>
#include <optional>

#include "api/http.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"
#include "update/fsutil.h"
#include "update/settings.h"
#include "update/sha256.h"

namespace tovrel::update {

// The result is both the last part of the address and the key looked up in checksums.txt, so it
// has to match the published names. "linux" and "amd64" give "tovrel_linux_amd64.tar.gz".
std::string archiveFilename(std::string_view /*version*/, std::string_view system, std::string_view processor) {
  const char* extension = system == "windows" ? ".zip" : ".tar.gz";
  return core::format("tovrel_%s_%s", system, processor) + extension;
}

std::string msiFilename(std::string_view processor) {
  return processor == "arm64" ? "tovrel_windows_arm64.msi" : "tovrel_windows_amd64.msi";
}

api::HttpRequest releaseRequest(std::string url, Deadline deadline) {
  api::HttpRequest request;
  request.url = std::move(url);
  request.timeout = kRequestTimeout;
  request.deadline = deadline;
  return request;
}

namespace {

std::string gitHubDownloadURL(std::string_view version, std::string_view name) {
  return core::format("%s/%s/releases/download/%s/%s", gitHubURL(), kRepository, version, name);
}

}  // namespace

std::vector<std::string> releaseFileURLs(std::string_view version, std::string_view name) {
  return {core::format("%s/%s/%s", releaseBaseURL(), version, name), gitHubDownloadURL(version, name)};
}

std::vector<std::string> msiURLs(std::string_view version, std::string_view name) {
  std::string mirror = releaseBaseURL();
  return {core::format("%s/%s/%s", mirror, version, name), core::format("%s/%s", mirror, name),
          gitHubDownloadURL(version, name)};
}

core::Status downloadFromURLs(Deadline deadline, const std::vector<std::string>& urls, const std::string& dest) {
  core::Error last("no download address");
  for (const std::string& url : urls) {
    // The file is opened when the first bytes arrive, because the status is
    // known only once the exchange is over; an answer other than 200 then
    // leaves no file behind.
    core::FileDescriptor file;
    // The sink can only answer true or false, so these two carry the reason out to the code after
    // perform().
    std::optional<core::Error> createError;
    std::optional<int> writeErrno;
    // Each address gets a fresh kRequestTimeout, but the deadline is shared, so time spent on a
    // slow first address is gone for the next.
    api::HttpRequest request = releaseRequest(url, deadline);
    request.maxBodyBytes = kMaxDownloadBytes;
    request.bodySink = [&](const char* data, std::size_t size) {
      if (!file.valid()) {
        auto opened = createFile(dest);
        if (!opened) {
          createError = opened.error();
          return false;
        }
        file = std::move(*opened);
      }
      if (!core::writeAll(file.get(), std::string_view(data, size))) {
        writeErrno = errno;
        return false;
      }
      return true;
    };
    auto response = api::perform(request);
    // Another address would meet the same destination, so this failure ends the loop instead of
    // becoming `last`.
    if (createError) return std::unexpected(*createError);

    if (!response || response->status != 200) {
      // Only a file this attempt opened is removed. It is closed first because Windows can refuse
      // to delete an open file.
      if (file.valid()) {
        file.reset();
        (void)core::removeFile(dest);
      }
      if (!response) {
        last = writeErrno ? core::pathError("write", dest, *writeErrno) : response.error();
      } else {
        last = core::Error(core::format("%s returned %d", url, response->status));
      }
      continue;
    }
    if (!file.valid()) {  // an empty body: the file still has to exist, empty
      auto opened = createFile(dest);
      if (!opened) return std::unexpected(opened.error());
      file = std::move(*opened);
    }
    // Closing can report a write that failed late, so success waits for it.
    if (!file.close()) {
      last = core::pathError("close", dest, errno);
      continue;
    }
    return {};
  }
  return core::failWrap("download failed: %w", last);
}

core::Status downloadRelease(Deadline deadline, std::string_view version, std::string_view system,
                             std::string_view processor, const std::string& dest) {
  std::string asset = archiveFilename(version, system, processor);
  return downloadFromURLs(deadline, releaseFileURLs(version, asset), dest);
}

core::Result<std::string> checksumFor(std::string_view checksums, std::string_view asset) {
  for (const std::string& rawLine : core::split(checksums, '\n')) {
    // A line such as "AB12  *tovrel_linux_amd64.tar.gz" is cut at the first blank or tab; the name
    // then loses its padding and one "*". It has to match exactly, and the first match returns
    // "ab12".
    std::string line = core::trim(rawLine);
    auto gap = line.find_first_of(" \t");
    if (gap == std::string::npos) continue;
    std::string digest = line.substr(0, gap);
    std::string name = core::trim(std::string_view(line).substr(gap));
    if (!name.empty() && name.front() == '*') name.erase(0, 1);
    if (name == asset) return core::toLower(digest);
  }
  return core::fail(core::format("no checksum for %s in checksums.txt", asset));
}

core::Status verifyReleaseFile(Deadline deadline, std::string_view version, const std::string& file,
                               std::string_view asset, const std::string& workDir) {
  std::string listPath = core::joinPath(workDir, "checksums.txt");
  if (auto got = downloadFromURLs(deadline, releaseFileURLs(version, "checksums.txt"), listPath); !got) {
    return core::failWrap("failed to download checksums: %w", got.error());
  }
  TOVREL_TRY_ASSIGN(std::string list, core::readFile(listPath));
  TOVREL_TRY_ASSIGN(std::string expected, checksumFor(list, asset));
  TOVREL_TRY_ASSIGN(std::string actual, sha256File(file));
  // The file stays where it is on a mismatch; the callers in install.cc keep it in a TempDir,
  // whose destructor removes it.
  if (expected != actual) return core::fail(core::format("checksum mismatch for %s", asset));
  return {};
}

}  // namespace tovrel::update
