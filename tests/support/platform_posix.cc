#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "support/platform.h"

namespace tovrel::test {

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace tovrel::test
