#include "git/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/file.h"
#include "core/format.h"
#include "core/text.h"

extern char** environ;

namespace tovrel::git {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// git's complaints are a few lines; this much is kept of a runaway one.
constexpr std::size_t kMaxComplaint = 64 * 1024;

// The standard-error text of a failed run, carried by its error.
struct Complaint {
  std::string text;
};

// Reads standard output whole and standard error (up to kMaxComplaint)
// until both ends close, so neither pipe can fill up and stall git.
void drain(core::FileDescriptor& out, core::FileDescriptor& err, std::string& output, std::string& complaint) {
  char buffer[8192];
  while (out.valid() || err.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out.valid()) fds[count++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[count++] = {err.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // The exit status still decides; what was read is kept.
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      core::FileDescriptor& pipe = fds[i].fd == out.get() ? out : err;
      ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        pipe.reset();
        continue;
      }
      if (&pipe == &out) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (complaint.size() < kMaxComplaint) {
        complaint.append(buffer, std::min(static_cast<std::size_t>(n), kMaxComplaint - complaint.size()));
      }
    }
  }
}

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

core::Status waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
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
  core::FileDescriptor errorReadEnd;
  core::FileDescriptor errorWriteEnd;
  switch (mode) {
    case OutputMode::StatusOnly:
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case OutputMode::Capture: {
      int fds[2];
      // Close-on-exec, so a git started meanwhile from another thread cannot
      // hold our pipe open and delay the end of output.
      if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(core::systemError("start git", errno));
      readEnd.reset(fds[0]);
      writeEnd.reset(fds[1]);
      if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail(core::systemError("start git", errno));
      errorReadEnd.reset(fds[0]);
      errorWriteEnd.reset(fds[1]);
      posix_spawn_file_actions_adddup2(actions, writeEnd.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions, errorWriteEnd.get(), STDERR_FILENO);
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
  if (rc != 0) return core::fail(core::systemError("start git", rc));

  std::string output;
  std::string said;
  if (mode == OutputMode::Capture) {
    writeEnd.reset();
    errorWriteEnd.reset();
    drain(readEnd, errorReadEnd, output, said);
  }

  if (auto ended = waitFor(pid); !ended) {
    if (said.empty()) return std::unexpected(ended.error());
    return core::fail(core::Error::withPayload(ended.error().text(), Complaint{std::move(said)}));
  }
  return output;
}

core::Result<std::string> query(const std::vector<std::string>& args, const std::string& dir, OutputMode mode) {
  std::vector<std::string> all = {"--no-pager", "-c", "core.fsmonitor=false"};
  all.insert(all.end(), args.begin(), args.end());
  return run(all, dir, mode);
}

std::string complaint(const core::Error& error) {
  const Complaint* said = error.find<Complaint>();
  return said != nullptr ? said->text : std::string();
}

std::string failureText(const core::Error& error) {
  std::vector<std::string> lines;
  for (const std::string& line : core::split(complaint(error), '\n')) {
    std::string trimmed = core::trim(line);
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  if (lines.empty()) return error.text();
  // git may warn before it gives up; the line saying why it gave up is the
  // one to show.
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("fatal:"); });
  if (first == lines.end()) first = lines.begin();
  std::string text = *first;
  const bool ownership =
      std::any_of(first, lines.end(), [](const std::string& l) { return core::contains(l, "safe.directory"); });
  if (ownership) {
    for (auto line = first + 1; line != lines.end(); ++line) text += "\n  " + *line;
  }
  return text;
}

}  // namespace tovrel::git
