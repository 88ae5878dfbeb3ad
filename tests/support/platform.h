#pragma once

#include <string>

// What tests need of the system beyond the program's own core: changing the
// test process's environment and looking at raw descriptors. POSIX and
// Windows forms in platform_posix.cc / platform_windows.cc.
namespace tovrel::test {

// Sets (or, with unsetEnv, removes) a variable of the test process.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// Whether `fd` is an open descriptor of this process.
bool isOpenDescriptor(int fd);

// A pipe: fds[0] the read end, fds[1] the write end, neither inherited by
// children. False when it cannot be made.
bool makePipe(int fds[2]);

// A Linux path of the build ("/work/build/x.exe") as a Windows program under
// Wine sees it (Wine's drive Z: is the Linux root); other paths unchanged.
inline std::string windowsPath(std::string path) {
  if (!path.starts_with("/")) return path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

}  // namespace tovrel::test
