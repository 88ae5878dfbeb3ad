#pragma once

// A loopback HTTP server standing in for the release mirror and GitHub, and
// other helpers shared by the update tests.

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "digest.h"
#include "support/loopback_server.h"
#include "support/platform.h"

namespace tovrel::testing {

class ReleaseServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };
  struct Seen {
    std::string path;
    HttpHeaders headers;
  };

  ReleaseServer() { loopback_.start(); }
  // Stops before the members the handler uses go away, cutting short the
  // delay of any answer still held back.
  ~ReleaseServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    loopback_.stop();
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url() const { return loopback_.baseURL(); }

  void serve(const std::string& path, int status, std::string body = {},
             std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::lock_guard lock(mutex_);
    replies_[path] = Reply{status, std::move(body), delay};
  }

  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Seen& s : seen_) out.push_back(s.path);
    return out;
  }
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void clearPaths() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  void answer(const LoopbackRequest& req, LoopbackResponse& res) {
    Reply reply{404, "404 page not found\n", {}};
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.headers});
      if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    }
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    res.setContent(reply.body, "application/octet-stream");
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
  // Last, so it stops before the state its handler uses goes away.
  LoopbackServer loopback_{[this](const LoopbackRequest& req, LoopbackResponse& res) { answer(req, res); }};
};

// An address on which nothing listens: the port of a server that has just
// stopped, so connecting is refused.
inline std::string closedAddress() {
  LoopbackServer server([](const LoopbackRequest&, LoopbackResponse&) {});
  server.start();
  server.stop();
  return server.baseURL();
}

// The variable that names the home directory: HOME, on Windows USERPROFILE.
inline constexpr const char* kHomeVariable = core::kIsWindows ? "USERPROFILE" : "HOME";

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object, so tests run in one process do not leak into each other.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      tovrel::test::setEnv(name_, *value);
    } else {
      tovrel::test::unsetEnv(name_);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      tovrel::test::setEnv(name_, *old_);
    } else {
      tovrel::test::unsetEnv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The release sources of one test: a server, the environment pointing at it
// and a home directory of its own (so the update-check cache is private).
struct ReleaseSources {
  explicit ReleaseSources(const std::filesystem::path& home)
      : homeEnv(kHomeVariable, home.string()),
        mirrorEnv("TOVREL_RELEASE_BASE_URL", server.url() + "/cli"),
        apiEnv("TOVREL_GITHUB_API_URL", server.url()),
        webEnv("TOVREL_GITHUB_URL", server.url()),
        skipEnv("TOVREL_SKIP_UPDATE", std::nullopt) {}

  ReleaseServer server;
  ScopedEnv homeEnv;
  ScopedEnv mirrorEnv;
  ScopedEnv apiEnv;
  ScopedEnv webEnv;
  ScopedEnv skipEnv;
};

// One entry of an archive built for a test.
struct ArchiveEntry {
  enum class Kind { File, Directory, Symlink, Hardlink };
  std::string name;
  std::string content;  // file content, or the target of a link
  Kind kind = Kind::File;
  unsigned mode = 0644;
};

// Opens an archive file for writing by its path in the system's own form
// (UTF-16 on Windows).
inline int openArchiveFile(archive* a, const char* path) { return archive_write_open_filename(a, path); }
inline int openArchiveFile(archive* a, const wchar_t* path) { return archive_write_open_filename_w(a, path); }

enum class ArchiveFormat { TarGz, Tar, Zip };

// Writes an archive of `format` with `entries` in that order.
inline void writeArchive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries,
                         ArchiveFormat format) {
  archive* a = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(a);
  } else {
    if (format == ArchiveFormat::TarGz) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (openArchiveFile(a, path.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}
inline void writeTarGz(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  writeArchive(path, entries, ArchiveFormat::TarGz);
}
inline void writeZip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  writeArchive(path, entries, ArchiveFormat::Zip);
}

}  // namespace tovrel::testing
