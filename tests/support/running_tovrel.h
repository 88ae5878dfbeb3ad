#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The built program running in the background, its output read while it
// runs, for tests that signal it or close its output midway.
namespace tovrel::testing {

class RunningTovrel {
 public:
  // Starts the built program with `args` in `cwd`: standard input reads
  // /dev/null (no terminal), `env` is added to this process's environment.
  RunningTovrel(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::map<std::string, std::string>& env);
  // Kills the program if it still runs.
  ~RunningTovrel();
  RunningTovrel(const RunningTovrel&) = delete;
  RunningTovrel& operator=(const RunningTovrel&) = delete;

  // Reads until the output or the error stream contains `text`; false on
  // time-out or when the program ended without printing it.
  bool waitForOut(const std::string& text, std::chrono::seconds timeout);
  bool waitForErr(const std::string& text, std::chrono::seconds timeout);

  void signal(int sig);

  // Stops reading its standard output, as `head` does once it has enough:
  // every later write of the program fails.
  void closeOutput();

  // Reads everything to the end and returns the exit status (128 + signal
  // when a signal ended it).
  int finish();

  std::string outText;
  std::string errText;

 private:
  bool waitFor(const std::string& stream, const std::string& text, std::chrono::seconds timeout);
  // False once both streams have ended.
  bool readSome(int timeoutMs);
  int wait();

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace tovrel::testing
