/*
 * Changes process-wide state for tests on POSIX: the environment, file ownership, the file-size
 * limit and the SIGXFSZ handler. FileSizeLimit saves the limit and handler when built and puts
 * them back when destroyed, so nested objects must die in reverse order. The calls that return
 * bool report failure as false.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "support/platform.h"

namespace tovrel::test {

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

void setTempDir(const std::string& path) { setEnv("TMPDIR", path); }

void resetTempDir() { unsetEnv("TMPDIR"); }

bool isSuperuser() { return ::geteuid() == 0; }

bool giveToNobody(const std::string& path) { return ::chown(path.c_str(), 65534, 65534) == 0; }

bool giveToSuperuser(const std::string& path) { return ::chown(path.c_str(), 0, 0) == 0; }

bool FileSizeLimit::available() { return true; }

FileSizeLimit::FileSizeLimit(long long bytes) {
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  saved_[0] = static_cast<long long>(old.rlim_cur);
  saved_[1] = static_cast<long long>(old.rlim_max);
  // A write past the limit raises SIGXFSZ, which by default ends the process; once ignored, the
  // write fails with EFBIG instead.
  savedSignal_ = reinterpret_cast<void*>(::signal(SIGXFSZ, SIG_IGN));
  rlimit limit = old;
  // Just the soft limit moves: an unprivileged process could not raise a lowered hard limit again.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit old{static_cast<rlim_t>(saved_[0]), static_cast<rlim_t>(saved_[1])};
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, reinterpret_cast<sighandler_t>(savedSignal_));
}

std::vector<std::pair<int, std::string>> interruptionSignals() {
  return {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
}

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace tovrel::test
