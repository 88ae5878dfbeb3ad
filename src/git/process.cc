/*
 * Starts git as a child process and turns its end into a result. run describes the child's
 * streams, signals and directory in a SpawnSetup, spawns it, drains the pipe in Capture mode and
 * then lets waitFor turn the exit into success or an error text. The spawn carries out the file
 * actions in the order they were added.
 */
#include "git/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/file.h"
#include "core/format.h"

extern char** environ;

namespace tovrel::git {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// Owns the spawn descriptions so every return path releases them.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Reaps the child, so it does not linger as a zombie. WIFEXITED is tested first because
// WEXITSTATUS has a meaning only then.
core::Status waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handled in this process interrupts the wait without ending the child, so EINTR
    // waits again.
    if (errno != EINTR) return core::fail(core::systemError("wait for git", errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return core::fail(core::format("exit status %d", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return core::fail(core::format("signal: %d", WTERMSIG(status)));
  return core::fail(core::format("wait status %d", status));
}

}  // namespace

core::Result<std::string> run(const std::vector<std::string>& args, const std::string& dir, OutputMode mode) {
  SpawnSetup setup;
  posix_spawn_file_actions_t* actions = setup.actions();

  // The child must not inherit a blocked signal mask (a caller may block
  // SIGINT to wait for it on a thread) nor an ignored SIGPIPE.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigmask(setup.attr(), &none);
  posix_spawnattr_setsigdefault(setup.attr(), &pipeSignal);
  posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  posix_spawn_file_actions_addopen(actions, STDIN_FILENO, kNullDevice, O_RDONLY, 0);

  core::FileDescriptor readEnd;
  core::FileDescriptor writeEnd;
  switch (mode) {
    case OutputMode::StatusOnly:
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
      // Copies the standard output just opened, so this must follow the addopen.
      posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case OutputMode::Capture: {
      int fds[2];
      // Close-on-exec, so a git started meanwhile from another thread cannot
      // hold our pipe open and delay the end of output.
      if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(core::systemError("start git", errno));
      // From here the descriptors are owned, so a failed spawn closes both.
      readEnd.reset(fds[0]);
      writeEnd.reset(fds[1]);
      // The duplicate does not carry the close-on-exec flag, so git keeps it while the pipe's
      // original descriptors close at exec.
      posix_spawn_file_actions_adddup2(actions, writeEnd.get(), STDOUT_FILENO);
      posix_spawn_file_actions_addopen(actions, STDERR_FILENO, kNullDevice, O_WRONLY, 0);
      break;
    }
    case OutputMode::Terminal:
      std::cout.flush();
      std::cerr.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      break;
  }
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(actions, dir.c_str());

  // argv points into these strings, so the list must be complete before the first data() is taken;
  // a later insertion could move them.
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.emplace_back("git");
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", actions, setup.attr(), argv.data(), environ);
  // posix_spawnp returns the error number itself and does not promise to set errno.
  if (rc != 0) return core::fail(core::systemError("start git", rc));

  std::string output;
  if (mode == OutputMode::Capture) {
    // While this process holds the write end, read would not report the end of output and the loop
    // would hang.
    writeEnd.reset();
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        break;  // The exit status still decides; what was read is kept.
      }
    }
    readEnd.reset();
  }

  // Waiting comes after reading: git blocks once the pipe is full, and a wait before the drain
  // could then last forever. On failure the captured output is dropped.
  TOVREL_TRY(waitFor(pid));
  return output;
}

}  // namespace tovrel::git
