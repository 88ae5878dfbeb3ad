#pragma once

#include <string>
#include <utility>
#include <vector>

// What tests need of the system beyond the program's own core: changing the
// test process's environment and looking at raw descriptors. POSIX and
// Windows forms in platform_posix.cc / platform_windows.cc.
namespace tovrel::test {

// Sets (or, with unsetEnv, removes) a variable of the test process.
void setEnv(const std::string& name, const std::string& value);
void unsetEnv(const std::string& name);

// The home directory of the program under test, as it reads it: HOME on
// POSIX systems, USERPROFILE on Windows (both are set).
inline void setHome(const std::string& path) {
  setEnv("HOME", path);
  setEnv("USERPROFILE", path);
}
inline void unsetHome() {
  unsetEnv("HOME");
  unsetEnv("USERPROFILE");
}

// The directory for temporary files, as the program reads it: TMPDIR on
// POSIX systems, TMP and TEMP on Windows; resetTempDir() goes back to the
// test process's own (on POSIX: none set).
void setTempDir(const std::string& path);
void resetTempDir();

// Whether the test runs with the superuser's rights (POSIX; never on
// Windows), and handing a file to the user "nobody" and back to the
// superuser. False when it could not be done.
bool isSuperuser();
bool giveToNobody(const std::string& path);
bool giveToSuperuser(const std::string& path);

// While one lives, no file of this process may grow past `bytes`: a write
// beyond fails with "file too large", as on a full disk (POSIX: the file
// size limit, its signal ignored). Windows has no such limit: available()
// says whether the system has one.
class FileSizeLimit {
 public:
  static bool available();
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  long long saved_[2] = {0, 0};
  void* savedSignal_ = nullptr;
};

// The signals that end a program from outside, with their names: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT on POSIX systems; none on Windows, whose Ctrl-C
// and Ctrl-Break are events (tests/windows sends them).
std::vector<std::pair<int, std::string>> interruptionSignals();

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
