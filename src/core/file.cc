#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/format.h"
#include "core/text.h"

namespace tovrel::core {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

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

FileDescriptor openFile(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

bool isReadableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

Result<std::string> readFile(const std::string& path) {
  // Not blocking: opening a FIFO in a file's place would otherwise wait for a
  // writer forever.
  FileDescriptor file = openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!file.valid()) return std::unexpected(pathError("open", path, errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(pathError("read", path, EISDIR));
  // Nor is a pipe, socket or device a file of ours (a link to /dev/zero
  // would be read until memory ran out).
  if (!S_ISREG(st.st_mode)) return fail(format("read %s: not a regular file", path));
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(pathError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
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

Status makeDirs(const std::string& dir, unsigned mode) {
  std::string current;
  if (!dir.empty() && dir[0] == '/') current = "/";
  for (const std::string& part : split(dir, '/')) {
    if (part.empty()) continue;
    if (!current.empty() && current.back() != '/') current += '/';
    current += part;
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(pathError("mkdir", current, ENOTDIR));
    }
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(pathError("mkdir", current, err));
  }
  return {};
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
  FileDescriptor directory = openFile(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parentDir(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string resolvedPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool isEmptyDirectory(const std::string& path) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return false;
  }
  return true;
}

std::string cleanPath(std::string_view path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  if (out.empty()) return ".";
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tovrel::core
