#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/platform.h"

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

// How createFile() makes the file it opens for writing.
enum class Create {
  // Created when missing, emptied when present.
  Truncate,
  // Created; fails with EEXIST when anything (a link too) is at the path.
  Exclusive,
  // Created when missing; every write goes to its end.
  Append,
};

// Whether the path's last element may be a symbolic link that is followed.
enum class Links { Follow, Refuse };

// Opens an existing file for reading. Never waits (a FIFO in a file's place
// does not block for a writer), binary, not inherited by child processes.
// An empty owner with errno set on failure.
FileDescriptor openForReading(const std::string& path);

// Opens a file for writing, made as `how` says, binary and not inherited.
// A new file gets bits `mode` less the umask; on Windows, where there are no
// such bits, a mode that gives the group and others nothing (0600, 0700)
// becomes an access list that lets only the current user in. With
// Links::Refuse a symbolic link at `path` fails with ELOOP. An empty owner
// with errno set on failure.
FileDescriptor createFile(const std::string& path, Create how, unsigned mode, Links links = Links::Follow);

// Writes up to `size` bytes, retrying after interruptions: the count
// written, -1 with errno set on failure.
long writeSome(int fd, const void* data, std::size_t size);

// Reads up to `size` bytes, retrying after interruptions: the count read, 0
// at the end of the file, -1 with errno set on failure.
long readSome(int fd, void* buffer, std::size_t size);

// Writes all of `size` bytes at `offset` without moving the file position.
// False with errno set on failure.
bool writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// What a path is.
enum class FileKind { File, Directory, Link, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  // The permission bits (07777). Windows has none: 0644 for a file, 0755 for
  // a directory, without the write bits for a read-only one.
  unsigned mode = 0;
};

// stat (Links::Follow) or lstat (Links::Refuse); nothing with errno set on
// failure.
std::optional<FileInfo> fileInfo(const std::string& path, Links links);
// fstat of an open file.
std::optional<FileInfo> fileInfo(int fd);

// The permission bits to give the file that replaces `path`, whose
// fileInfo gave `mode`: `mode` itself on POSIX. Windows keeps an access
// list instead of bits: a file that lets its user alone in keeps that, as
// `mode` without the group's and others' bits.
unsigned modeToKeep(const std::string& path, unsigned mode);

struct DirectoryEntry {
  std::string name;
  // The entry's own kind: a link is a Link, whatever it points at.
  FileKind kind = FileKind::Other;
};

// The entries of a directory without "." and "..", sorted by name (byte
// order). Fails with "open <dir>: ..." or "read <dir>: ..." (pathError).
Result<std::vector<DirectoryEntry>> listDirectory(const std::string& dir);

// Renames `from` to `to`, replacing a file at `to` (rename(2);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows). False with errno
// set on failure.
bool renameFile(const std::string& from, const std::string& to);

// Makes `link` a second name (a hard link) of the file `existing`. False
// with errno set on failure.
bool linkFile(const std::string& existing, const std::string& link);

// A symbolic link's target; fails with "readlink <path>: ...".
Result<std::string> readLink(const std::string& path);

// Makes a symbolic link at `path` pointing at `target`; fails with
// "symlink <path>: ...".
Status makeSymlink(const std::string& target, const std::string& path);

// Sets a file's permission bits (chmod). On Windows a mode that gives the
// group and others nothing becomes the owner-only access list, any other
// mode leaves the file as it is. False with errno set on failure.
bool setPermissions(const std::string& path, unsigned mode);

// Whether this process may write to `path` (and, for a directory, create
// and remove entries in it): faccessat with the effective user.
bool mayWrite(const std::string& path);

// A new directory `prefix` followed by random characters inside `parent`,
// readable by the user alone. Fails with "mkdir <parent>/<prefix>*: ...".
Result<std::string> makeTempDirectory(const std::string& parent, const std::string& prefix);

// A new empty file `prefix` followed by random characters inside `dir`,
// created exclusively and readable by the user alone; its path. Fails with
// "open <dir>/<prefix>*: ...".
Result<std::string> makeTempFile(const std::string& dir, const std::string& prefix);

// Removes `path` and everything under it; a missing path is fine. Links
// are removed, never followed.
void removeTree(const std::string& path);

// The process's working directory; fails with "getwd: ...".
Result<std::string> currentDirectory();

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

// Creates one directory with bits `mode` (less the umask; on Windows the
// owner-only access list for a mode like 0700). False with errno set on
// failure (EEXIST when something is there).
bool makeDirectory(const std::string& dir, unsigned mode);

// Creates `dir` and its missing parents with bits `mode` (less the umask);
// existing directories are fine.
Status makeDirs(const std::string& dir, unsigned mode);

// The process's file-creation mask, read without changing it.
unsigned currentUmask();

// `dir` and `name` with one separator between them (kPathSeparator: "/",
// on Windows "\"): `name` alone when `dir` is empty, no second separator
// when `dir` ends with one. Nothing else is changed, so
// ".." keeps its meaning in the file system (where a link may lead it
// elsewhere than a lexical parent).
std::string joinPath(std::string_view dir, std::string_view name);

// Whether `path` names a place without reference to the working directory:
// it starts with "/" (on Windows also "\", "C:\" or "C:/").
bool isAbsolutePath(std::string_view path);

// The directory part of `path`: everything before its last separator, "."
// when it has none, the root itself for a name right under the root ("/";
// on Windows also "C:\" and "\").
std::string parentDir(std::string_view path);

// The part of `path` after its last separator (all of it when there is
// none).
std::string baseName(std::string_view path);

// `path` with every link and "." / ".." resolved (realpath), or empty when
// it cannot be resolved (it does not exist, a link loops).
std::string resolvedPath(const std::string& path);

// Whether `path` is a directory that holds nothing ("." and ".." aside).
// False when it is not a directory or cannot be read.
bool isEmptyDirectory(const std::string& path);

// `path` cleaned lexically: repeated separators collapsed, "." elements
// dropped, ".." resolved against the element before it, a trailing
// separator removed; "." for a path that cleans to nothing ("a//b/../c/" ->
// "a/c"). On Windows every separator becomes "\" and a drive ("C:") stays
// in front.
std::string cleanPath(std::string_view path);

}  // namespace tovrel::core
