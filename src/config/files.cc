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
#include "core/text.h"

namespace tovrel::config::files {
namespace {

struct SystemErrno {
  int code;
};

// Messages read as the rest of the program's errors: lower case first letter
// ("no such file or directory").
std::string reasonText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

core::Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reasonText(errnum);
  return core::Error::withPayload(std::move(text), SystemErrno{errnum});
}

bool hasErrno(const core::Error& err, int errnum) {
  const SystemErrno* e = err.find<SystemErrno>();
  return e != nullptr && e->code == errnum;
}

core::Result<std::string> readFile(const std::string& path) {
  int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return std::unexpected(pathError("read", path, saved));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
  return std::unexpected(pathError("remove", path, err));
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

std::string joinPath(std::string_view dir, std::string_view name) {
  std::filesystem::path joined = std::filesystem::path(dir) / std::filesystem::path(name);
  std::string out = joined.lexically_normal().string();
  if (out.empty()) return std::string(".");
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tovrel::config::files

namespace tovrel::config {

core::Status writeFileAtomic(const std::string& path, const std::string& bytes, unsigned mode) {
  using files::pathError;
  // The temporary file is renamed over `path` itself, never over whatever a
  // symbolic link there names: rename() replaces the link, so a link planted
  // at a file's place (pointing at a credential file, or nowhere) cannot turn
  // this write into one of another file.
  std::string dir = files::parentDir(path);
  // Keep the temporary name within the file-name length limit even for very
  // long target names.
  std::string base = files::baseName(path).substr(0, 200);
  std::string temp = files::joinPath(dir, "." + base + ".tmp-XXXXXX");

  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(pathError("open", path, errno));

  auto abandon = [&](std::string_view op, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(pathError(op, path, err));
  };
  if (!files::writeAll(fd, bytes)) return abandon("write", errno);
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return abandon("chmod", errno);
  if (::fsync(fd) != 0) return abandon("sync", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("rename", errno);

  // Make the rename itself durable; a directory that cannot be synced (some
  // file systems refuse) does not undo a write that has already succeeded.
  int dirFd = files::openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace tovrel::config
