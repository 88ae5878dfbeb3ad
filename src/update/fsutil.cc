/*
 * Ties a temporary directory's life to an object and opens files for writing with errno turned
 * into an error; an empty path_ means there is nothing to remove.
 */
#include "update/fsutil.h"

#include <cerrno>

namespace tovrel::update {

core::Result<TempDir> TempDir::create(const std::string& parent, std::string_view prefix) {
  TOVREL_TRY_ASSIGN(std::string made, core::makeTempDirectory(parent, std::string(prefix)));
  return TempDir(std::move(made));
}

// A moved-from string need not be empty, and without the clear both destructors could remove the
// same directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
  if (path_.empty()) return;
  core::removeTree(path_);
}

std::string TempDir::file(std::string_view name) const { return core::joinPath(path_, name); }

core::Result<core::FileDescriptor> createFile(const std::string& path) {
  core::FileDescriptor file = core::createFile(path, core::Create::Truncate, 0666);
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));
  return file;
}

}  // namespace tovrel::update
