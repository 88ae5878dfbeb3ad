#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "support/platform.h"

namespace tovrel::testing {

// Whether files have POSIX permission bits here.
inline constexpr bool kHasPermissionBits = !core::kIsWindows;

// A path from UTF-8 text. std::filesystem::path(std::string) reads the text
// in the system's narrow encoding, which on Windows is not UTF-8.
inline std::filesystem::path utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Whether symbolic links can be made here (not on Windows without
// developer mode, nor under Wine), and the reason a test skips without.
bool symlinksWork();
inline constexpr const char* kNoSymlinks = "symbolic links cannot be made here";

// Removes `path` and everything under it, read-only files too (git makes
// its objects read-only, which Windows will not delete).
void removeAll(const std::filesystem::path& path);

// A temporary directory removed (with everything in it) when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8, as everywhere in the program.
  std::filesystem::path operator/(const std::string& name) const { return path_ / utf8Path(name); }

 private:
  std::filesystem::path path_;
};

// Bytes that do not compress (so an archive of them is as large as they
// are), the same for the same seed.
std::string noise(std::size_t size, std::uint32_t seed = 2463534242u);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
unsigned permissionBits(const std::filesystem::path& path);

// Expects the permission bits of `path` to be `mode`. Windows keeps access
// lists instead: nothing is checked there (the owner-only list that stands
// for 0600 and 0700 has tests of its own in tests/windows).
#define EXPECT_MODE(path, mode)                                         \
  do {                                                                  \
    if (!::tovrel::testing::kHasPermissionBits) break;                  \
    EXPECT_EQ(::tovrel::testing::permissionBits(path), unsigned{mode}); \
  } while (false)

// Sets the file's modification time far into the past, so that a rewrite
// cannot go unnoticed within the file system's time granularity;
// untouchedSinceAged() tells whether it still has that time.
void ageFile(const std::filesystem::path& path);
bool untouchedSinceAged(const std::filesystem::path& path);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd;                              // empty: inherit
  std::map<std::string, std::optional<std::string>> env;  // value, or nullopt to unset
  std::string input;                                      // written to stdin, then closed
  bool clearEnv = false;                                  // start from an empty environment (PATH kept)
};

// Runs a program (argv[0] is its path) with the options, waits for it and
// returns its exit status and everything it printed.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program started in the background whose output is read while it runs,
// so a test can wait for a moment in its work and then act (send a signal,
// change a file). The destructor kills a program still running.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // Reads output until `done` holds; false when the time is up or both
  // output streams ended first.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool waitForOut(const std::string& text, std::chrono::milliseconds timeout);
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout);
  // POSIX only: Windows has no signals (RunningProgram throws there; tests
  // skip with kNoSignals).
  void signal(int sig);
  // Stops reading its standard output, as `head` does once it has enough:
  // every later write of the program fails.
  void closeOutput();
  // Reads everything to the end and waits for the program. One still running
  // after `timeout` is killed, and the result's exit code is then -1. The
  // exit code of a program ended by a signal is 128 + the signal.
  RunResult finish(std::chrono::milliseconds timeout);
  // The most memory the program held at once (after finish()), in KiB.
  long maxResidentKiB() const { return maxResidentKiB_; }

  std::string out;
  std::string err;

 private:
  bool readSome(int timeoutMs);

  // The Windows form's process and reader threads.
  struct Platform;
  std::unique_ptr<Platform> platform_;
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  long maxResidentKiB_ = 0;
};

inline constexpr const char* kNeedsLinux =
    "it needs a Linux program, which a Windows program under Wine cannot start (a Windows build runs it natively)";
inline constexpr const char* kNoSignals =
    "Windows has no signals; its Ctrl-C and Ctrl-Break are tested by tests/windows/interrupt_test.cc";

// Puts PATH to `value` for the life of the object.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    tovrel::test::setEnv("PATH", value);
  }
  ~PathOverride() { tovrel::test::setEnv("PATH", saved_); }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::string saved_;
};

// The variables that point a program at `home` and, unless it is empty,
// at `temp` for temporary files: HOME and TMPDIR, and on Windows also
// USERPROFILE, TMP and TEMP, which programs read there.
std::map<std::string, std::string> homeAndTemp(const std::filesystem::path& home,
                                               const std::filesystem::path& temp = {});

// The built tovrel program.
std::string tovrelBinary();

// The options of a hermetic run of the built program: unless `options` says
// otherwise, HOME points at `home`, TOVREL_SKIP_UPDATE=1 and NO_COLOR are set
// so runs are quiet, and the profile, token and workspace variables are unset.
RunOptions tovrelRunOptions(const std::filesystem::path& home, RunOptions options = {});

// Standard error without the spinner frames drawn while packing and
// uploading, which depend on timing; the erase sequences that end them stay.
std::string withoutSpinnerFrames(const std::string& err);

// Runs the built tovrel program with `args` and tovrelRunOptions.
RunResult runTovrel(const std::vector<std::string>& args, const std::filesystem::path& home, RunOptions options = {});

}  // namespace tovrel::testing
