#pragma once

// A loopback HTTP server standing in for the release mirror and GitHub, and
// other helpers shared by the update tests.

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "support/loopback_server.h"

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

// An address on which nothing listens: a port that was free a moment ago.
inline std::string closedAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // never listened on, so connecting is refused
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object, so tests run in one process do not leak into each other.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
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
      : homeEnv("HOME", home.string()),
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

// Writes a gzip-compressed tar archive, or a zip archive, with `entries` in
// that order.
inline void writeArchive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries, bool zip) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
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
  writeArchive(path, entries, false);
}
inline void writeZip(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
  writeArchive(path, entries, true);
}

// The SHA-256 of some bytes, as lower-case hex (computed here with OpenSSL's
// one-shot call, apart from the code under test).
inline std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

}  // namespace tovrel::testing
