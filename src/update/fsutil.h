#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file.h"

// File-system helpers of the update package.
namespace tovrel::update {

// A directory made for one update attempt. It is removed with all it holds
// when the object goes away, unless keep() was called: every failure path
// cleans up without having to remember to.
class TempDir {
 public:
  // A new directory inside `parent` named `prefix` followed by random
  // characters.
  static core::Result<TempDir> create(const std::string& parent, std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;
  // Leaves the directory in place after this object is gone.
  void keep() { path_.clear(); }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Creates or empties `path` with bits 0666 less the umask and returns its
// descriptor, or the platform's error.
core::Result<core::FileDescriptor> createFile(const std::string& path);

}  // namespace tovrel::update
