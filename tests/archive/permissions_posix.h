#pragma once

// Permission bits enforced for root too, for the tests of unreadable files
// and folders (POSIX systems alone: Windows keeps access lists instead of
// these bits, and Wine enforces neither).

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrel::archive::testing {

// Root ignores permission bits through two capabilities; without them it is
// refused like anyone else.
inline bool dropPermissionOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    std::uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process in which permission bits are enforced even
// for root (CI runs the tests as root, where chmod 000 stops nothing), and
// returns the text it produced. None when permissions cannot be enforced
// here: the caller skips. `probe` must name a path made unreadable, which
// the child checks first.
inline std::optional<std::string> withPermissionsEnforced(const std::string& probe,
                                                          const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 && !dropPermissionOverride()) {
      result = "\x01skip";
    } else if (int fd = ::open(probe.c_str(), O_RDONLY); fd >= 0) {
      ::close(fd);
      result = "\x01skip";
    } else {
      result = body();
    }
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (result == "\x01skip") return std::nullopt;
  return result;
}

}  // namespace tovrel::archive::testing
