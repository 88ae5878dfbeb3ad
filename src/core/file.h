#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

// Files at the level of the system: owning a descriptor, reading and writing
// whole files, directories, joining and cleaning paths. Failures are
// core::pathError values ("open /x: no such file or directory"), so
// hasErrno() sees the system's error number through any wrapping.
namespace tovrel::core {

// Owns one open file descriptor and closes it when it goes away, so every
// return path releases it. Move-only; an empty owner holds -1.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept;

  // Closes the descriptor held (its close error, if any, is dropped) and
  // takes `fd` instead.
  void reset(int fd = -1) noexcept;

  // Closes the descriptor now, for a caller to whom the result matters (a
  // write is only known to have succeeded once close did). False with errno
  // set on failure; the owner is empty afterwards either way. Closing an
  // empty owner succeeds.
  [[nodiscard]] bool close() noexcept;

 private:
  int fd_ = -1;
};

// open(2), retried when a signal interrupts it. An empty owner with errno set
// on failure.
FileDescriptor openFile(const std::string& path, int flags, unsigned mode = 0);

// True when `path` names a regular file (after following links) that this
// process may read.
bool isReadableFile(const std::string& path);

// True when `path` names a directory (after following links).
bool isDirectory(const std::string& path);

// Writes all of `bytes`, retrying after interruptions and short writes.
// False with errno set on failure.
bool writeAll(int fd, std::string_view bytes);

// Reads from `fd` until the end of the file, appending to `out`, retrying
// after interruptions. False with errno set on failure (what was read stays
// in `out`).
bool readAll(int fd, std::string& out);

// The whole content of a regular file. Reading a directory fails with "read
// <path>: is a directory", anything else that is not a regular file (a FIFO,
// a device) with "read <path>: not a regular file", without waiting.
Result<std::string> readFile(const std::string& path);

// Writes `bytes` to `path` atomically: a temporary file in the same directory
// with the final permission bits (exactly `mode`, whatever the umask),
// flushed to disk, then renamed over the target, so a reader sees the old
// file or the new one and never a part. A symbolic link at `path` is itself
// replaced by the new regular file; the file it names (if any) is left
// untouched. On failure the temporary file is removed and an existing target
// is left as it was.
Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode);

// Removes a file, or an empty directory.
Status removeFile(const std::string& path);

// Creates `dir` and its missing parents with bits `mode` (less the umask);
// existing directories are fine.
Status makeDirs(const std::string& dir, unsigned mode);

// The process's file-creation mask, read without changing it.
unsigned currentUmask();

// `dir` and `name` with one "/" between them: `name` alone when `dir` is
// empty, no second "/" when `dir` ends with one. Nothing else is changed, so
// ".." keeps its meaning in the file system (where a link may lead it
// elsewhere than a lexical parent).
std::string joinPath(std::string_view dir, std::string_view name);

// The directory part of `path`: everything before its last "/", "." when it
// has none, "/" for a name right under the root.
std::string parentDir(std::string_view path);

// The part of `path` after its last "/" (all of it when there is none).
std::string baseName(std::string_view path);

// `path` with every link and "." / ".." resolved (realpath), or empty when
// it cannot be resolved (it does not exist, a link loops).
std::string resolvedPath(const std::string& path);

// Whether `path` is a directory that holds nothing ("." and ".." aside).
// False when it is not a directory or cannot be read.
bool isEmptyDirectory(const std::string& path);

// `path` cleaned lexically: repeated "/" collapsed, "." elements dropped,
// ".." resolved against the element before it, a trailing "/" removed; "."
// for a path that cleans to nothing ("a//b/../c/" -> "a/c").
std::string cleanPath(std::string_view path);

}  // namespace tovrel::core
