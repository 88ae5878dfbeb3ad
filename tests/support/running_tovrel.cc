/*
 * Starts the built program as a child process and collects what it prints while a test watches,
 * signals or cuts it off. The constructor puts the child's output and error on two pipes; the
 * waits and finish() pull bytes through readSome() into outText and errText. A descriptor or
 * process id of -1 means closed or already reaped: closeOutput(), readSome() and wait() set it, so
 * the destructor handles only what is left.
 */
#include "support/running_tovrel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/scratch.h"

extern char** environ;

namespace tovrel::testing {

RunningTovrel::RunningTovrel(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of the program; it gets only the copies that dup2
  // makes as 1 and 2.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The signals a test sends reach the program as they would from a
  // terminal, whatever this process blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, interrupts;
  ::sigemptyset(&none);
  ::sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaddset(&interrupts, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &interrupts);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Applied last, so the caller's values replace inherited ones of the same name.
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into envStrings, which must not change again before the spawn.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {tovrelBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& s : argv) cargs.push_back(s.data());
  cargs.push_back(nullptr);

  int rc = ::posix_spawn(&pid_, cargs[0], &actions, &attributes, cargs.data(), envp.data());
  // The write ends are closed below as well, since a read reports the end of a stream only once no
  // process holds it open for writing.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
}

RunningTovrel::~RunningTovrel() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool RunningTovrel::waitForOut(const std::string& text, std::chrono::seconds timeout) {
  return waitFor(outText, text, timeout);
}

bool RunningTovrel::waitForErr(const std::string& text, std::chrono::seconds timeout) {
  return waitFor(errText, text, timeout);
}

// `stream` is outText or errText itself, which readSome() extends during the loop. Searching all
// of it finds text that arrived earlier or was split over two reads. The deadline is checked
// between polls of up to 100 ms.
bool RunningTovrel::waitFor(const std::string& stream, const std::string& text, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (stream.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!readSome(100)) return stream.find(text) != std::string::npos;
  }
  return true;
}

void RunningTovrel::signal(int sig) { ::kill(pid_, sig); }

void RunningTovrel::closeOutput() {
  ::close(out_);
  out_ = -1;
}

// Drains the pipes before reaping, because a program blocked on a full pipe would never exit. The
// 1000 ms bounds one poll, not the whole call.
int RunningTovrel::finish() {
  while (readSome(1000)) {
  }
  return wait();
}

bool RunningTovrel::readSome(int timeoutMs) {
  std::vector<pollfd> fds;
  if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
  if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
  if (fds.empty()) return false;
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return true;
  for (const auto& p : fds) {
    // A hang-up is reported though only POLLIN was asked for, and the read then returns 0.
    if (p.revents == 0) continue;
    char buf[65536];
    ssize_t n = ::read(p.fd, buf, sizeof buf);
    int& fd = p.fd == out_ ? out_ : err_;
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    (p.fd == out_ ? outText : errText).append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

int RunningTovrel::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The system may reuse a reaped id, so the destructor must not kill it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tovrel::testing
