/*
 * Starts child processes with pipes on their three standard streams and gathers what they print.
 * spawn() does the launching for both runProgram(), which feeds input and reads output in one poll
 * loop until the streams end, and RunningProgram, which reads in steps as the test asks. In
 * RunningProgram a descriptor of -1 means a closed stream and a pid_ of -1 a child already waited
 * for, and the destructor relies on both. ScratchDir and permissionBits() cover the file system
 * side.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/scratch.h"

extern char** environ;

// The POSIX forms: temporary directories, file modes and child processes.
namespace tovrel::testing {

// Empty because pid_, out_ and err_ hold all the state here; it must still be complete for the
// unique_ptr to destroy it.
struct RunningProgram::Platform {};

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the X's, so the string must be modifiable.
  std::string pattern = (std::filesystem::temp_directory_path() / "tovrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve links (e.g. a temporary directory behind a symlink) so paths
  // compare equal to what a child process reports as its working directory.
  path_ = std::filesystem::canonical(pattern);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Restore permissions a test may have removed so everything can be deleted.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The mode is restored before the iterator advances, which is when it opens the directory.
    // chmod follows links, so links are left out.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  // The error code form is used because a destructor must not throw.
  std::filesystem::remove_all(path_, ec);
}

unsigned permissionBits(const std::filesystem::path& path) {
  struct stat st {};
  // Follows links. A file that cannot be examined gives 0, the same as one with no permission
  // bits.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

namespace {

std::vector<std::string> buildEnvironment(const RunOptions& options) {
  // The map keeps one entry per name, and options.env is applied last, so it overrides or removes
  // inherited variables, even the PATH that clearEnv spares.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    if (options.clearEnv && key != "PATH") continue;
    env[key] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : options.env) {
    if (value)
      env[key] = *value;
    else
      env.erase(key);
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// A started program with the parent's ends of its three standard streams.
struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

Spawned spawn(const std::vector<std::string>& argv, const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child. The copies dup2 makes lose
  // that flag and stay open as 0, 1 and 2. A child that kept the write end of its own input would
  // never see it end.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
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

  // envp and cargs point into these strings, so both vectors must stay alive and unchanged until
  // the spawn call returns.
  std::vector<std::string> envStrings = buildEnvironment(options);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& s : args) cargs.push_back(s.data());
  cargs.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, cargs[0], &actions, &attributes, cargs.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed next, whether or not the spawn worked: while this process held a
  // write end, its reads would never reach the end of the stream.
  posix_spawnattr_destroy(&attributes);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // posix_spawnp returns the error number itself, so the message comes from rc and not from errno.
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  return {pid, inPipe[1], outPipe[0], errPipe[0]};
}

// The exit status as a shell reports it: 128 + the signal that ended it.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  Spawned child = spawn(argv, options);
  RunResult result;
  std::size_t written = 0;
  int inFd = child.in;
  // With no input the pipe closes at once and the child reads end of file. Otherwise writes must
  // not block: the child could be stuck on a full output pipe while this process waited for it to
  // read.
  if (options.input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({child.out, POLLIN, 0});
    if (errOpen) fds.push_back({child.err, POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      // Any event counts, not just POLLIN: a hang-up without data must reach read(), whose 0 marks
      // the stream as ended.
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t n = ::write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // EAGAIN means the pipe is full, and the next poll tries again. Any other error gives up
        // the remaining input by counting it as written, so that the pipe is closed below.
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written >= options.input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == child.out)
          outOpen = false;
        else
          errOpen = false;
        continue;
      }
      (p.fd == child.out ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  // The child may end its output with input still unsent; closing the pipe lets it see the end of
  // its input before it is waited for.
  if (inFd >= 0) ::close(inFd);
  ::close(child.out);
  ::close(child.err);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = exitCodeOf(status);
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  Spawned child = spawn(argv, options);
  pid_ = child.pid;
  out_ = child.out;
  err_ = child.err;
  // The input fits the pipe's buffer in every use so far; a longer one is cut
  // off rather than blocking the test.
  ::fcntl(child.in, F_SETFL, O_NONBLOCK);
  if (!options.input.empty()) {
    [[maybe_unused]] ssize_t n = ::write(child.in, options.input.data(), options.input.size());
  }
  ::close(child.in);
}

// A child still owned is killed and then waited for, so that no zombie remains. After finish()
// pid_ is -1, and nothing is killed.
RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

// Returns true after a time-out as well, so callers keep their own deadlines. At most one buffer
// per stream is read in a call.
bool RunningProgram::readSome(int timeoutMs) {
  std::vector<pollfd> fds;
  if (out_ >= 0) fds.push_back({out_, POLLIN, 0});
  if (err_ >= 0) fds.push_back({err_, POLLIN, 0});
  if (fds.empty()) return false;
  if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return true;
  for (const auto& p : fds) {
    if (p.revents == 0) continue;
    char buf[65536];
    ssize_t n = ::read(p.fd, buf, sizeof buf);
    // A reference, so that setting it to -1 below marks the member itself as closed.
    int& fd = p.fd == out_ ? out_ : err_;
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ::close(fd);
      fd = -1;
      continue;
    }
    (p.fd == out_ ? out : err).append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void RunningProgram::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Output already gathered stays in `out`. With out_ at -1, readSome() goes on with the error
// stream alone.
void RunningProgram::closeOutput() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

// Reading continues after a kill, so output left in the pipes still reaches the result.
RunResult RunningProgram::finish(std::chrono::milliseconds timeout) {
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool killed = false;
  while (readSome(100)) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
  }
  int status = 0;
  // wait4 fills this with the usage of this one child, where getrusage would combine all children
  // waited for.
  rusage usage{};
  while (pid_ > 0 && ::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // The system may reuse the id once the child is waited for, so signal() and the destructor must
  // no longer use it.
  pid_ = -1;
  maxResidentKiB_ = usage.ru_maxrss;
  // A timed-out program gives -1, not the 137 (128 + 9) that SIGKILL would otherwise produce.
  result.exitCode = killed ? -1 : exitCodeOf(status);
  result.out = out;
  result.err = err;
  return result;
}

}  // namespace tovrel::testing
