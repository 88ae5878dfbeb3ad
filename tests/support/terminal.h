#pragma once

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrel::testing {

// The built tovrel program running on the slave side of a pseudo-terminal,
// for what only a terminal can give it (a password typed without echo); the
// test holds the master side and types into it. HOME is `home`, the update
// check is skipped, colour is off, TERM is xterm and PATH is the test's own;
// `env` adds more or replaces those ("NAME=value").
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, const std::filesystem::path& home, const std::filesystem::path& cwd,
              const std::vector<std::string>& env = {});
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  int pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until the output holds `text`; false on time-out or end of output.
  bool waitFor(const std::string& text);
  // Reads until the program closes the terminal.
  void readToEnd();
  void type(const std::string& text);
  std::optional<termios> terminalSettings() const;
  // Polls until the terminal's echo is in the wanted state.
  bool waitForEcho(bool on) const;
  // The wait status of the program; nullopt when it does not end in time.
  std::optional<int> wait();

 private:
  using Clock = std::chrono::steady_clock;
  bool readSome(Clock::time_point deadline);

  int pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

// Types the account's e-mail address and password into a `login` dialogue
// and waits for the program; its exit status, or -1 when the dialogue did
// not go as expected or it did not end.
int typeLogin(TerminalRun& run, const std::string& email, const std::string& password);

}  // namespace tovrel::testing
