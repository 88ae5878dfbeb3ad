/*
 * Builds reading and writing of whole contents, creation of nested directories and path arithmetic
 * on a few system primitives. The primitives report failure through errno, which is put into an
 * error or saved before another call can change it. The path functions at the end, apart from the
 * test for an empty directory, work on the text alone and never look at the disk.
 */
#include "core/file.h"

#include <cerrno>

#include "core/format.h"
#include "core/text.h"

// The parts of file handling that are the same on every system, built on
// the primitives of file_posix.cc / file_windows.cc.
namespace tovrel::core {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // The other object gives up its descriptor before this one takes it, so the two never own it
  // together.
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool isReadableFile(const std::string& path) {
  auto info = fileInfo(path, Links::Follow);
  // The kind is tested first, so a FIFO or device found there is not opened; opening then shows
  // whether reading is permitted.
  return info && info->kind == FileKind::File && openForReading(path).valid();
}

bool isDirectory(const std::string& path) {
  auto info = fileInfo(path, Links::Follow);
  return info && info->kind == FileKind::Directory;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered: when 4 of 10 are taken, the next round offers the
    // last 6.
    long n = writeSome(fd, bytes.data(), bytes.size());
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    long n = readSome(fd, buffer, sizeof buffer);
    // Bytes are appended, so earlier contents of the string stay, and a failed read leaves what
    // had arrived before it.
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else {
      return false;
    }
  }
}

Result<std::string> readFile(const std::string& path) {
  // Not blocking: opening a FIFO in a file's place would otherwise wait for a
  // writer forever.
  FileDescriptor file = openForReading(path);
  if (!file.valid()) return std::unexpected(pathError("open", path, errno));
  // The open descriptor is examined, not the path, so the kind belongs to the very file that is
  // read even if the path is replaced meanwhile.
  auto info = fileInfo(file.get());
  if (!info) return std::unexpected(pathError("stat", path, errno));
  if (info->kind == FileKind::Directory) return std::unexpected(pathError("read", path, EISDIR));
  // Nor is a pipe, socket or device a file of ours (a link to /dev/zero
  // would be read until memory ran out).
  if (info->kind != FileKind::File) return fail(format("read %s: not a regular file", path));
  std::string content;
  if (!readAll(file.get(), content)) return std::unexpected(pathError("read", path, errno));
  return content;
}

// Works from the root downwards, as each directory needs its parent. Existing directories keep
// their mode, repeated separators count as one, and an empty path succeeds without creating
// anything.
Status makeDirs(const std::string& dir, unsigned mode) {
  std::string current;
  std::string_view rest = dir;
  // The root (and on Windows a drive or a share's name) is taken as it is.
  if (kIsWindows && rest.size() >= 2 && rest[1] == ':') {
    current = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  if (!rest.empty() && isPathSeparator(rest.front())) {
    current += kPathSeparator;
    if (kIsWindows && rest.size() >= 2 && isPathSeparator(rest[1])) {
      // \\server\share: both the server's and the share's names are given.
      std::size_t end = 2;
      // For "\\srv\share\a" the first round stops after "srv" and steps over the separator, the
      // second stops after "share"; "\\srv\share" is kept whole and "\a" is left to create.
      for (int part = 0; part < 2 && end < rest.size(); ++part) {
        while (end < rest.size() && !isPathSeparator(rest[end])) ++end;
        if (part == 0 && end < rest.size()) ++end;
      }
      current = std::string(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (isPathSeparator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  for (const std::string& name : parts) {
    // No separator is put after a bare drive: "C:dir" is relative to the drive's current
    // directory, "C:\dir" is not.
    if (!current.empty() && !isPathSeparator(current.back()) && !(kIsWindows && current.back() == ':')) {
      current += kPathSeparator;
    }
    current += name;
    if (auto info = fileInfo(current, Links::Follow)) {
      if (info->kind == FileKind::Directory) continue;
      return std::unexpected(pathError("mkdir", current, ENOTDIR));
    }
    if (makeDirectory(current, mode)) continue;
    // Saved now because the fileInfo call below may change errno.
    int err = errno;
    if (err == EEXIST) {
      // Another process may have made the directory since the check above; that counts as success.
      if (auto info = fileInfo(current, Links::Follow); info && info->kind == FileKind::Directory) continue;
    }
    return std::unexpected(pathError("mkdir", current, err));
  }
  return {};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !isPathSeparator(out.back())) out += kPathSeparator;
  out += name;
  return out;
}

namespace {

// Where the last separator of `path` is, or npos.
std::size_t lastSeparator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

// The length of the part of `path` that names a drive on Windows ("C:"),
// 0 elsewhere.
std::size_t driveLength(std::string_view path) { return kIsWindows && path.size() >= 2 && path[1] == ':' ? 2 : 0; }

}  // namespace

bool isAbsolutePath(std::string_view path) {
  const std::size_t drive = driveLength(path);
  // On Windows "C:\a" and "\a" pass, while "C:a" and "C:" do not.
  return path.size() > drive && isPathSeparator(path[drive]);
}

std::string parentDir(std::string_view path) {
  const std::size_t drive = driveLength(path);
  auto slash = lastSeparator(path);
  if (slash == std::string_view::npos || slash < drive) return drive > 0 ? std::string(path.substr(0, drive)) : ".";
  // The root keeps its separator: the parent of "/a" is "/", not an empty string.
  if (slash == drive) return std::string(path.substr(0, drive + 1));
  return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
  auto slash = lastSeparator(path);
  if (slash == std::string_view::npos) {
    const std::size_t drive = driveLength(path);
    return std::string(path.substr(drive));
  }
  return std::string(path.substr(slash + 1));
}

bool isEmptyDirectory(const std::string& path) {
  auto entries = listDirectory(path);
  return entries && entries->empty();
}

// Resolves "." and ".." by name only, so "a/../b" becomes "b" even where "a" is a link to
// somewhere else.
std::string cleanPath(std::string_view path) {
  const std::size_t drive = driveLength(path);
  std::string prefix(path.substr(0, drive));
  path.remove_prefix(drive);
  const bool rooted = !path.empty() && isPathSeparator(path.front());
  std::vector<std::string> kept;
  std::string element;
  auto take = [&] {
    if (element.empty() || element == ".") {
      // nothing
    } else if (element == "..") {
      // A ".." removes the name before it but never another "..": "a/../../b" gives "../b". Above
      // a root it is dropped, so "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else {
      kept.push_back(element);
    }
    element.clear();
  };
  for (char c : path) {
    if (isPathSeparator(c)) {
      take();
    } else {
      element += c;
    }
  }
  // The last element has no separator after it to trigger this.
  take();
  std::string out = prefix;
  if (rooted) out += kPathSeparator;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += kPathSeparator;
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace tovrel::core
