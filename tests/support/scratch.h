#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::testing {

// A temporary directory removed (with everything in it) when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
unsigned permissionBits(const std::filesystem::path& path);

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

// The built tovrel program.
std::string tovrelBinary();

// Runs the built tovrel program with `args`. Unless overridden in `options`,
// HOME points at `home`, TOVREL_SKIP_UPDATE=1 and NO_COLOR are set so runs
// are quiet and hermetic.
RunResult runTovrel(const std::vector<std::string>& args, const std::filesystem::path& home, RunOptions options = {});

}  // namespace tovrel::testing
