// Child processes on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "core/duration.h"
#include "core/file.h"
#include "core/format.h"
#include "core/process.h"

extern char** environ;

namespace tovrel::core {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// A child's complaints are a few lines; this much is kept of a runaway one.
constexpr std::size_t kMaxComplaint = 64 * 1024;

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

Status waitFor(pid_t pid, const std::string& name) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("wait for " + name, errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return fail(format("exit status %d", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return fail(format("signal: %d", WTERMSIG(status)));
  return fail(format("wait status %d", status));
}

// Reads standard output whole and standard error (up to kMaxComplaint)
// until both ends close, so neither pipe can fill up and stall the child.
// False when `deadline` passed first.
bool drain(FileDescriptor& out, FileDescriptor& err, std::string& output, std::string& complaint,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  char buffer[8192];
  while (out.valid() || err.valid()) {
    int wait = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left.count(), 60'000));
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out.valid()) fds[count++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[count++] = {err.get(), POLLIN, 0};
    if (::poll(fds, count, wait) < 0) {
      if (errno == EINTR) continue;
      return true;  // The exit status still decides; what was read is kept.
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      FileDescriptor& pipe = fds[i].fd == out.get() ? out : err;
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
  return true;
}

// The environment for the child: ours, with `set` put in.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.compare(0, kv.first.size(), kv.first) == 0 &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<std::string> runChild(const ChildProcess& child) {
  SpawnSetup setup;
  posix_spawn_file_actions_t* actions = setup.actions();
  const std::string name = baseName(child.program);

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

  FileDescriptor readEnd;
  FileDescriptor writeEnd;
  FileDescriptor errorReadEnd;
  FileDescriptor errorWriteEnd;
  switch (child.output) {
    case ChildOutput::Discard:
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, kNullDevice, O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
      break;
    case ChildOutput::Capture: {
      int fds[2];
      // Close-on-exec, so a child started meanwhile from another thread
      // cannot hold our pipe open and delay the end of output.
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("start " + name, errno));
      readEnd.reset(fds[0]);
      writeEnd.reset(fds[1]);
      if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("start " + name, errno));
      errorReadEnd.reset(fds[0]);
      errorWriteEnd.reset(fds[1]);
      posix_spawn_file_actions_adddup2(actions, writeEnd.get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(actions, errorWriteEnd.get(), STDERR_FILENO);
      break;
    }
    case ChildOutput::Inherit:
      std::cout.flush();
      std::cerr.flush();
      std::fflush(stdout);
      std::fflush(stderr);
      break;
  }
  if (!child.dir.empty()) posix_spawn_file_actions_addchdir_np(actions, child.dir.c_str());
  // Nothing beyond the standard streams is handed on: libraries keep
  // descriptors without close-on-exec (libcurl's kept-open connections to the
  // service among them), and a child such as git may leave a daemon running
  // that would hold them long after this process has ended.
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);

  std::vector<std::string> argvTexts;
  argvTexts.reserve(child.args.size() + 1);
  argvTexts.push_back(child.program);
  argvTexts.insert(argvTexts.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv = pointersTo(argvTexts);
  std::vector<std::string> envTexts;
  std::vector<char*> envp;
  char** environment = environ;
  if (!child.setEnvironment.empty()) {
    envTexts = childEnvironment(child.setEnvironment);
    envp = pointersTo(envTexts);
    environment = envp.data();
  }

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const bool onPath = child.program.find('/') == std::string::npos;
  int rc = onPath ? ::posix_spawnp(&pid, child.program.c_str(), actions, setup.attr(), argv.data(), environment)
                  : ::posix_spawn(&pid, child.program.c_str(), actions, setup.attr(), argv.data(), environment);
  if (rc != 0) return fail(systemError("start " + name, rc));

  std::string output;
  std::string said;
  if (child.output == ChildOutput::Capture) {
    writeEnd.reset();
    errorWriteEnd.reset();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (child.timeout) deadline = started + *child.timeout;
    if (!drain(readEnd, errorReadEnd, output, said, deadline)) {
      ::kill(pid, SIGKILL);
      (void)waitFor(pid, name);
      return fail(format("timed out after %s", formatDuration(*child.timeout)));
    }
  }

  if (auto ended = waitFor(pid, name); !ended) {
    if (said.empty()) return std::unexpected(ended.error());
    return fail(Error::withPayload(ended.error().text(), detail::Complaint{std::move(said)}));
  }
  return output;
}

Status replaceProcess(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<std::string> texts = argv;
  std::vector<char*> raw = pointersTo(texts);
  ::execv(path.c_str(), raw.data());
  return std::unexpected(pathError("exec", path, errno));
}

}  // namespace tovrel::core
