#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tovrel::api {

struct Client;

// What the push command asks of a deployment, sent as form fields.
struct DeployUploadOptions {
  std::string Branch;                // sent as "branch" when not empty
  std::string CommitHash;            // sent as "commit_hash" when not empty
  bool SaveBranchAsDefault = false;  // sent as "save_branch_as_default" = "1" only when true
};

// The service's answer to an upload ("data" of the envelope).
struct DeployResponse {
  std::string DeploymentID;  // "deployment_id"
  std::string Status;        // "status"
};

// A source of bytes. Read places up to `capacity` bytes in `buffer` and
// returns how many; 0 means the end of the input.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual core::Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
};

// Reads an open file descriptor (not owned); errors name `path`.
class FileReader final : public ByteReader {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  core::Result<std::size_t> Read(char* buffer, std::size_t capacity) override;

 private:
  int fd_;
  std::string path_;
};

// Passes reads through unchanged and turns the running byte count into whole
// percentages of `total`: each value is reported once, rising, never 0, and
// capped at 100 (an input that grows past `total` stays at 100). Nothing is
// reported when `total` is 0 or there is no callback.
class progressReader final : public ByteReader {
 public:
  progressReader(ByteReader& reader, std::int64_t total, std::function<void(int)> onProgress)
      : reader_(reader), total_(total), onProgress_(std::move(onProgress)) {}
  core::Result<std::size_t> Read(char* buffer, std::size_t capacity) override;

 private:
  ByteReader& reader_;
  std::int64_t total_;
  std::int64_t read_ = 0;
  std::function<void(int)> onProgress_;
  int lastPct_ = 0;
};

// The upload of DeployWithProgress once the archive is open: `archive`
// holds `size` bytes as far as anyone knows at the start. Kept apart so that
// the failure rules can be exercised with readers that fail on purpose.
core::Result<DeployResponse> deployArchive(const Client& client, std::string_view siteID, ByteReader& archive,
                                           std::int64_t size, const std::optional<DeployUploadOptions>& options,
                                           const std::function<void(int)>& onProgress);

// A fresh multipart boundary: 60 hexadecimal digits from the system's
// cryptographic random source.
std::string newBoundary();

}  // namespace tovrel::api
