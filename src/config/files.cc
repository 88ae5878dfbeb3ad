#include "config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "core/file.h"
#include "core/format.h"
#include "core/text.h"

namespace tovrel::config::files {

core::Result<std::string> readFile(const std::string& path) {
  // Not blocking: opening a FIFO in a file's place would otherwise wait for a
  // writer forever.
  core::FileDescriptor file = core::openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(core::pathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(core::pathError("read", path, EISDIR));
  // Nor is a pipe, socket or device a file of ours (a link to /dev/zero
  // would be read until memory ran out).
  if (!S_ISREG(st.st_mode)) return core::fail(core::format("read %s: not a regular file", path));
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::pathError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

core::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // An empty directory in a file's place goes too; its own error explains
  // better why a non-empty one stays.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) err = errno;
  }
  return std::unexpected(core::pathError("remove", path, err));
}

core::Status makeDirs(const std::string& dir, unsigned mode) {
  std::string current;
  if (!dir.empty() && dir[0] == '/') current = "/";
  for (const std::string& part : core::split(dir, '/')) {
    if (part.empty()) continue;
    if (!current.empty() && current.back() != '/') current += '/';
    current += part;
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(core::pathError("mkdir", current, ENOTDIR));
    }
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    int err = errno;
    if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(core::pathError("mkdir", current, err));
  }
  return {};
}

unsigned currentUmask() {
  // Reading the mask from the kernel avoids umask()'s set-and-restore, which
  // would race with any other thread creating files meanwhile.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!core::startsWith(line, "Umask:")) continue;
    long long value = 0;
    std::string digits = core::trim(std::string_view(line).substr(6));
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

}  // namespace tovrel::config::files

namespace tovrel::config {

core::Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  // The temporary file is renamed over `path` itself, never over whatever a
  // symbolic link there names: rename() replaces the link, so a link planted
  // at a file's place (pointing at a credential file, or nowhere) cannot turn
  // this write into one of another file.
  std::string dir = core::parentDir(path);
  // Keep the temporary name within the file-name length limit even for very
  // long target names.
  std::string base = core::baseName(path).substr(0, 200);
  std::string temp = core::joinPath(dir, "." + base + ".tmp-XXXXXX");

  core::FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file.valid()) return std::unexpected(core::pathError("open", path, errno));

  auto abandon = [&](std::string_view op, int err) {
    file.reset();
    ::unlink(temp.c_str());
    return std::unexpected(core::pathError(op, path, err));
  };
  if (!core::writeAll(file.get(), bytes)) return abandon("write", errno);
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return abandon("chmod", errno);
  if (::fsync(file.get()) != 0) return abandon("sync", errno);
  if (!file.close()) return abandon("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);

  // Make the rename itself durable; a directory that cannot be synced (some
  // file systems refuse) does not undo a write that has already succeeded.
  core::FileDescriptor directory = core::openFile(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory.valid()) ::fsync(directory.get());
  return {};
}

}  // namespace tovrel::config
