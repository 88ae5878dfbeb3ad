// The system's facilities on POSIX systems.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/system.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace tovrel::core {

// Answers questions about the running process and its host with direct system calls, taking a
// separate branch on macOS to find the program file. That path is looked up on demand and kept for
// later calls, while the other answers are worked out afresh each time.
std::vector<std::string> processArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepareProcess() {
  // A reader that went away (a closed pipe) shows as a failed write, not as a
  // silent end of the process.
  ::signal(SIGPIPE, SIG_IGN);
}

namespace {

Result<std::string> findExecutable() {
  std::string raw;
#ifdef __APPLE__
  uint32_t size = 0;
  // With no room offered, this call fails but writes the needed size, terminator included, into
  // `size`.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail("cannot find the running program");
  raw = buffer.c_str();
#else
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(pathError("readlink", "/proc/self/exe", errno));
  // readlink adds no terminating null, so its count marks where the path ends.
  raw.assign(buffer.data(), static_cast<std::size_t>(n));
#endif
  // Given a null buffer, realpath allocates the result with malloc, hence the free below.
  char* resolved = ::realpath(raw.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(pathError("realpath", raw, errno));
  std::string path(resolved);
  std::free(resolved);
  return path;
}

}  // namespace

Result<std::string> executablePath() {
  static std::optional<std::string> cached;
  if (cached) return *cached;
  // A failure returns here before `cached` is set, so the next call searches again.
  TOVREL_TRY_ASSIGN(std::string path, findExecutable());
  cached = path;
  return path;
}

std::tm localTime(std::time_t time, long& utcOffsetSeconds) {
  std::tm local{};
  ::localtime_r(&time, &local);
  // Includes daylight saving in force at `time`: two hours east gives 7200.
  utcOffsetSeconds = local.tm_gmtoff;
  return local;
}

bool randomBytes(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // May deliver less than asked: if 256 of 300 bytes arrive, the next round requests 44 at `out
    // + 256`.
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool startedFromFileManager() { return false; }

std::string networkErrorText(long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace tovrel::core
