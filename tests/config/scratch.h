#pragma once

// Scratch directories and small file helpers for the config tests. Paths are
// UTF-8 strings spelled as the program spells them (with "\" on Windows), so
// a test can compare them with the paths and error texts the code makes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/platform.h"
#include "support/scratch.h"

namespace tovrel::config::testing {

namespace fs = std::filesystem;

// `path` with the system's separator ("a/b" is "a\b" on Windows).
inline std::string native(std::string path) {
  if constexpr (core::kIsWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A UTF-8 path as std::filesystem takes it (on Windows through UTF-16, never
// the narrow code page), and back.
inline fs::path fsPath(const std::string& path) { return fs::path(std::u8string(path.begin(), path.end())); }
inline std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The test programs' scratch directory, its paths as strings.
class ScratchDir {
 public:
  std::string path() const { return utf8(dir_.path()); }
  std::string operator/(const std::string& name) const { return native(path() + "/" + name); }

 private:
  tovrel::testing::ScratchDir dir_;
};

inline std::string readBytes(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes a file with permission bits `mode` (on Windows: the owner-only
// access list for a mode like 0600, the folder's inherited list otherwise).
inline void writeBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644) {
  fs::create_directories(fsPath(path).parent_path());
  {
    std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  EXPECT_TRUE(core::setPermissions(path, mode)) << path;
}

// The permission bits of a file (following links), or -1 when it is missing.
// Windows has none: see hasMode.
inline int modeOf(const std::string& path) {
  auto info = core::fileInfo(path, core::Links::Follow);
  return info ? static_cast<int>(info->mode) : -1;
}

// Who may open `path` on Windows: "owner only" when its access list lets in
// the user alone, "shared" when anyone else, "missing" when nothing is there.
// (Wine keeps no access lists; it derives them from the Unix bits, giving the
// user's and the system account's entries for 0600 and an entry for everyone
// for 0644, so under Wine the system account counts as the user's own.)
std::string accessOf(const std::string& path);

// Whether `path` is reached as a file saved with bits `mode` is: on POSIX
// exactly those bits (-1: missing); on Windows, which has access lists
// instead, the owner-only list for a mode that gives the group and others
// nothing, and a shared one for any other.
inline ::testing::AssertionResult hasMode(const std::string& path, int mode) {
  if constexpr (core::kIsWindows) {
    const std::string want = mode < 0 ? "missing" : (mode & 077) == 0 ? "owner only" : "shared";
    const std::string got = accessOf(path);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " is " << got << ", not " << want;
  } else {
    const int got = modeOf(path);
    if (got == mode) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " has mode 0" << std::oct << got << ", not 0" << mode;
  }
}

// Sets the process's file-creation mask; Windows has none.
void setUmask(unsigned mask);

// The names in a directory, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fsPath(dir), ec)) names.push_back(utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

inline void makeDirs(const std::string& dir) { fs::create_directories(fsPath(dir)); }
inline void removeAll(const std::string& path) { fs::remove_all(fsPath(path)); }
inline bool isSymlink(const std::string& path) { return fs::is_symlink(fsPath(path)); }
inline bool exists(const std::string& path) { return fs::exists(fsPath(path)); }

}  // namespace tovrel::config::testing
