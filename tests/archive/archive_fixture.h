#pragma once

// Scratch directories, real git repositories and real zip readers for the
// archive tests.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/scratch.h"

namespace tovrel::archive::testing {

// The one scratch directory of the test programs.
using tovrel::testing::ScratchDir;

inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct CommandResult {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a shell command line in `dir` (test set-up and external readers).
inline CommandResult runCommand(const std::string& dir, const std::string& command) {
  std::string line = "cd " + shellQuote(dir) + " && (" + command + ") 2>&1";
  CommandResult result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed for: " << command;
    return result;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Like runCommand, but a failure fails the test.
inline std::string sh(const std::string& dir, const std::string& command) {
  CommandResult r = runCommand(dir, command);
  if (r.status != 0) ADD_FAILURE() << "command failed (" << r.status << "): " << command << "\n" << r.output;
  return r.output;
}

// Keeps the user's and the system's git configuration out of the tests, so
// no global ignore file or template changes what git lists.
class GitEnvironment {
 public:
  GitEnvironment() {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
  }

 private:
  ScratchDir home_;
};

// One entry of a zip archive, as minizip's reader sees it.
struct ZipEntry {
  std::string name;
  std::string content;
  int method = -1;
  std::uint32_t dosDate = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t internalAttributes = 0;
  std::uint32_t extraLength = 0;
  std::uint32_t commentLength = 0;
  std::uint32_t crc = 0;
  std::uint32_t flag = 0;  // general-purpose flags of the central header
};

// Reads every entry with its content through minizip, which checks each
// entry's CRC and size. Fails with a description on any reader error.
inline std::optional<std::vector<ZipEntry>> readZip(const std::string& path, std::string* problem = nullptr) {
  auto fail = [&](const std::string& what) -> std::optional<std::vector<ZipEntry>> {
    if (problem != nullptr) *problem = what;
    return std::nullopt;
  };
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) {
    // minizip's reader cannot open an archive without entries (it takes an
    // end record at offset 0 for none found); accept exactly that one.
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes == std::string("PK\x05\x06", 4) + std::string(18, '\0')) return std::vector<ZipEntry>{};
    return fail("unzOpen64 failed");
  }
  std::vector<ZipEntry> entries;
  int rc = unzGoToFirstFile(zip);
  while (rc == UNZ_OK) {
    unz_file_info64 info;
    char name[4096];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      unzClose(zip);
      return fail("unzGetCurrentFileInfo64 failed");
    }
    ZipEntry entry;
    entry.name = name;
    entry.method = static_cast<int>(info.compression_method);
    entry.dosDate = static_cast<std::uint32_t>(info.dosDate);
    entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
    entry.internalAttributes = static_cast<std::uint32_t>(info.internal_fa);
    entry.extraLength = static_cast<std::uint32_t>(info.size_file_extra);
    entry.commentLength = static_cast<std::uint32_t>(info.size_file_comment);
    entry.crc = static_cast<std::uint32_t>(info.crc);
    entry.flag = static_cast<std::uint32_t>(info.flag);
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      unzClose(zip);
      return fail("unzOpenCurrentFile failed for " + entry.name);
    }
    char buffer[65536];
    int n;
    while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
      entry.content.append(buffer, static_cast<std::size_t>(n));
    int closed = unzCloseCurrentFile(zip);
    if (n < 0 || closed != UNZ_OK) {
      unzClose(zip);
      return fail("reading " + entry.name + " failed (" + std::to_string(n) + ", " + std::to_string(closed) + ")");
    }
    entries.push_back(std::move(entry));
    rc = unzGoToNextFile(zip);
  }
  unzClose(zip);
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail("walking the entries failed");
  return entries;
}

// Names and contents through libarchive, a second independent reader.
inline std::optional<std::vector<std::pair<std::string, std::string>>> readZipWithLibarchive(const std::string& path) {
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  struct archive_entry* entry;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    std::string content;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) {
      archive_read_free(a);
      return std::nullopt;
    }
    entries.emplace_back(archive_entry_pathname(entry), std::move(content));
  }
  archive_read_free(a);
  if (rc != ARCHIVE_EOF) return std::nullopt;
  return entries;
}

// Inflates a raw Deflate stream with zlib; none when it is not exactly one
// complete stream with nothing after it.
inline std::optional<std::string> inflateRaw(const unsigned char* data, std::size_t size) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

inline std::vector<std::string> namesOf(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Every entry as this program writes them: Deflate, no date or time, no
// attributes, extra data or comment, and never a directory.
inline void expectPlainEntries(const std::vector<ZipEntry>& entries) {
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.dosDate, 0u);
    EXPECT_EQ(e.externalAttributes, 0u);
    EXPECT_EQ(e.internalAttributes, 0u);
    EXPECT_EQ(e.extraLength, 0u);
    EXPECT_EQ(e.commentLength, 0u);
    // Only the UTF-8 flag, and only for a name beyond ASCII.
    const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](char c) { return (c & 0x80) == 0; });
    EXPECT_EQ(e.flag, !ascii && core::isValidUTF8(e.name) ? 0x800u : 0u);
    EXPECT_FALSE(e.name.empty());
    EXPECT_NE(e.name.back(), '/');
  }
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Root ignores permission bits through two capabilities; without them it is
// refused like anyone else.
inline bool dropPermissionOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    std::uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process in which permission bits are enforced even
// for root (CI runs the tests as root, where chmod 000 stops nothing), and
// returns the text it produced. None when permissions cannot be enforced
// here: the caller skips. `probe` must name a path made unreadable, which
// the child checks first.
inline std::optional<std::string> withPermissionsEnforced(const std::string& probe,
                                                          const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 && !dropPermissionOverride()) {
      result = "\x01skip";
    } else if (int fd = ::open(probe.c_str(), O_RDONLY); fd >= 0) {
      ::close(fd);
      result = "\x01skip";
    } else {
      result = body();
    }
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (result == "\x01skip") return std::nullopt;
  return result;
}

// Deterministic bytes: random ones, text, and runs of zeros.
class Bytes {
 public:
  explicit Bytes(std::uint64_t seed) : state_(seed) {}
  std::string random(std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(next() >> 56);
    return out;
  }
  // Like a git pack: random bytes with a short header repeating every few
  // hundred bytes, so a few percent is saved, all through short repeats.
  std::string packLike(std::size_t n) {
    std::string out;
    while (out.size() < n) out += "\x78\x9c-object-" + random(288);
    out.resize(n);
    return out;
  }
  std::string text(std::size_t n) {
    static const char* words[] = {"deploy ", "site ", "archive ", "push ", "branch ", "commit\n", "the ", "a "};
    std::string out;
    while (out.size() < n) out += words[next() % 8];
    out.resize(n);
    return out;
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  std::uint64_t state_;
};

}  // namespace tovrel::archive::testing
