// Files, directories and links on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/file.h"
#include "core/text.h"

namespace tovrel::core {
namespace {

FileDescriptor openRaw(const std::string& path, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.kind = kindOf(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = static_cast<unsigned>(st.st_mode) & 07777;
  return info;
}

}  // namespace

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) {
    int saved = errno;  // a dropped close error must not mask the caller's
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool FileDescriptor::close() noexcept {
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could hit one another thread has just opened.
  int fd = release();
  return fd < 0 || ::close(fd) == 0;
}

FileDescriptor openForReading(const std::string& path) { return openRaw(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

FileDescriptor createFile(const std::string& path, Create how, unsigned mode, Links links) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (how) {
    case Create::Truncate:
      flags |= O_TRUNC;
      break;
    case Create::Exclusive:
      flags |= O_EXCL;
      break;
    case Create::Append:
      flags |= O_APPEND;
      break;
  }
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  return openRaw(path, flags, mode);
}

long writeSome(int fd, const void* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, data, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long readSome(int fd, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<FileInfo> fileInfo(const std::string& path, Links links) {
  struct stat st;
  int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return std::nullopt;
  return infoOf(st);
}

unsigned modeToKeep(const std::string&, unsigned mode) { return mode; }

std::optional<FileInfo> fileInfo(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return infoOf(st);
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<std::vector<DirectoryEntry>> listDirectory(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return std::unexpected(pathError("open", dir, errno));
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(pathError("read", dir, errno));
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    DirectoryEntry e;
    e.name = entry->d_name;
    switch (entry->d_type) {
      case DT_REG:
        e.kind = FileKind::File;
        break;
      case DT_DIR:
        e.kind = FileKind::Directory;
        break;
      case DT_LNK:
        e.kind = FileKind::Link;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not say; ask for the entry itself.
        struct stat st;
        std::string full = joinPath(dir, e.name);
        e.kind = ::lstat(full.c_str(), &st) == 0 ? kindOf(st.st_mode) : FileKind::Other;
        break;
      }
      default:
        e.kind = FileKind::Other;
        break;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool renameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool linkFile(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

Result<std::string> readLink(const std::string& path) {
  struct stat st;
  std::size_t size = 256;
  if (::lstat(path.c_str(), &st) == 0 && st.st_size > 0) size = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    std::string target(size, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(pathError("readlink", path, errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    size *= 2;  // the link grew meanwhile
  }
}

Status makeSymlink(const std::string& target, const std::string& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) return std::unexpected(pathError("symlink", path, errno));
  return {};
}

bool setPermissions(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool mayWrite(const std::string& path) {
  // A directory's entries change only with search permission as well.
  struct stat st;
  const int access = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
  return ::faccessat(AT_FDCWD, path.c_str(), access, AT_EACCESS) == 0;
}

Result<std::string> makeTempDirectory(const std::string& parent, const std::string& prefix) {
  std::string pattern = joinPath(parent, prefix + "XXXXXX");
  std::string buffer = pattern;
  if (::mkdtemp(buffer.data()) == nullptr) return std::unexpected(pathError("mkdir", pattern, errno));
  return buffer;
}

Result<std::string> makeTempFile(const std::string& dir, const std::string& prefix) {
  std::string pattern = joinPath(dir, prefix + "XXXXXX");
  std::string buffer = pattern;
  FileDescriptor reserved(::mkostemp(buffer.data(), O_CLOEXEC));
  if (!reserved.valid()) return std::unexpected(pathError("open", pattern, errno));
  return buffer;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Result<std::string> currentDirectory() {
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(systemError("getwd", errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // An empty directory in a file's place goes too; its own error explains
  // better why a non-empty one stays.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) err = errno;
  }
  return std::unexpected(pathError("remove", path, err));
}

bool makeDirectory(const std::string& dir, unsigned mode) {
  return ::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0;
}

unsigned currentUmask() {
  // Reading the mask from the kernel avoids umask()'s set-and-restore, which
  // would race with any other thread creating files meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!startsWith(line, "Umask:")) continue;
    long long value = 0;
    std::string digits = trim(std::string_view(line).substr(6));
    bool ok = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '7')
        ok = false;
      else
        value = value * 8 + (c - '0');
    }
    if (ok) return static_cast<unsigned>(value);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  // The temporary file is renamed over `path` itself, never over whatever a
  // symbolic link there names: rename() replaces the link, so a link planted
  // at a file's place (pointing at a credential file, or nowhere) cannot turn
  // this write into one of another file.
  std::string dir = parentDir(path);
  // Keep the temporary name within the file-name length limit even for very
  // long target names.
  std::string base = baseName(path).substr(0, 200);
  std::string temp = joinPath(dir, "." + base + ".tmp-XXXXXX");

  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return std::unexpected(pathError("open", path, errno));

  auto abandon = [&](std::string_view op, int err) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(pathError(op, path, err));
  };
  if (!writeAll(file.get(), bytes)) return abandon("write", errno);
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return abandon("chmod", errno);
  if (::fsync(file.get()) != 0) return abandon("sync", errno);
  if (!file.close()) return abandon("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);

  // Make the rename itself durable; a directory that cannot be synced (some
  // file systems refuse) does not undo a write that has already succeeded.
  FileDescriptor directory = openRaw(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

std::string resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace tovrel::core
