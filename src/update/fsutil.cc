/*
 * Creates the temporary directories and files that an update works in. A TempDir owns its
 * directory through a non-empty path: moving from it or calling keep() empties the path, and the
 * destructor then removes nothing.
 */
#include "update/fsutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tovrel::update {

core::Result<TempDir> TempDir::create(const std::string& parent, std::string_view prefix) {
  std::string pattern = core::joinPath(parent, std::string(prefix) + "XXXXXX");
  // mkdtemp writes the random characters over the X's in place, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::unexpected(core::pathError("mkdir", pattern, errno));
  return TempDir(std::string(buffer.data()));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  // Errors are swallowed here, since a destructor must not throw.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return core::joinPath(path_, name); }

core::Result<core::FileDescriptor> createFile(const std::string& path) {
  core::FileDescriptor file = core::openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));
  return file;
}

}  // namespace tovrel::update
