/*
 * Runs the tovrel program on a pseudo-terminal and lets a test hold a conversation with it. The
 * constructor forks and execs; from then on the parent talks to the child through the master
 * descriptor. Output is taken in by readSome, which appends to one growing buffer that waitFor
 * searches from the start. wait reaps the child, draining output meanwhile, and notes the exit so
 * that the destructor kills only a child that is still unreaped. typeLogin shows the usual order:
 * wait for a prompt, type, read to the end, then wait.
 */
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/scratch.h"

namespace tovrel::testing {

using namespace std::chrono_literals;

namespace {

// Generous: the machine running the tests may be busy.
constexpr auto kPatience = 60s;

std::string searchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/bin:/bin";
}

// The sanitizers' settings pass through, so a report from the program goes
// where the sanitizer pass collects them instead of onto the terminal.
void keepSanitizerSettings(std::vector<std::string>& environment) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string>& args, const std::filesystem::path& home,
                         const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  std::vector<std::string> words = {tovrelBinary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> environment = {"HOME=" + home.string(), "TOVREL_SKIP_UPDATE=1", "NO_COLOR=1", "TERM=xterm",
                                          "PATH=" + searchPath()};
  keepSanitizerSettings(environment);
  // A variable of `env` replaces the default of the same name.
  for (const std::string& entry : env) {
    // The '=' stays part of the name, so "TERM=dumb" removes "TERM=xterm" but not a "TERMINFO=..."
    // entry.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  // Everything the child needs is prepared before the fork: between fork
  // and exec only async-signal-safe calls are allowed.
  std::vector<char*> argv, envp;
  // These pointers lead into the strings themselves, so neither `words` nor `environment` may
  // change before the exec.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string dir = cwd.string();
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    sigset_t none;
    // The signal mask and ignored signals survive an exec; without the reset a blocked or ignored
    // SIGINT in the test run would stay so in the program.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    // _exit leaves out the atexit handlers and buffered streams copied from the parent; 126 and
    // 127 tell a failed chdir from a failed exec.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalRun::~TerminalRun() {
  // Once reaped, the pid may belong to another process, so it must not be signalled.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalRun::waitFor(const std::string& text) {
  const auto deadline = Clock::now() + kPatience;
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() > deadline || !readSome(deadline)) return false;
  }
  return true;
}

void TerminalRun::readToEnd() {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline && readSome(deadline)) {
  }
}

void TerminalRun::type(const std::string& text) {
  ASSERT_EQ(::write(master_, text.data(), text.size()), std::ssize(text));
}

std::optional<termios> TerminalRun::terminalSettings() const {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) return std::nullopt;
  return t;
}

bool TerminalRun::waitForEcho(bool on) const {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    auto t = terminalSettings();
    if (t && ((t->c_lflag & ECHO) != 0) == on) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::optional<int> TerminalRun::wait() {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      return status;
    }
    // Keep draining, so the program never blocks on a full terminal.
    readSome(Clock::now() + 20ms);
  }
  return std::nullopt;
}

bool TerminalRun::readSome(Clock::time_point deadline) {
  // Past the deadline the rest is negative, which poll would take as no time limit; at 0 it merely
  // looks.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
  // True means go on, not that text came: poll may end a fraction of a millisecond early, as
  // `left` is rounded down, or be interrupted by a signal.
  if (ready <= 0) return ready == 0 ? Clock::now() < deadline : errno == EINTR;
  char buf[512];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the program closed its side
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

int typeLogin(TerminalRun& run, const std::string& email, const std::string& password) {
  if (!run.started() || !run.waitFor("Email: ")) return -1;
  run.type(email + "\n");
  // The prompt may arrive while echo is still on, and a password typed then would be copied into
  // the output.
  if (!run.waitFor("Password: ") || !run.waitForEcho(false)) return -1;
  run.type(password + "\n");
  run.readToEnd();
  auto status = run.wait();
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

}  // namespace tovrel::testing
