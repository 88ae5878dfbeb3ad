// Interrupts as signals.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/interrupt.h"

namespace tovrel::core {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

struct InterruptScope::State {
  State* previous = nullptr;
  void (*first)() = nullptr;
  char message[2048];
  std::size_t messageLength = 0;
  int messageFd = STDOUT_FILENO;
  char file[4096];
  struct sigaction previousActions[std::size(kSignals)]{};
  bool replaced[std::size(kSignals)] = {};
};

namespace {

std::atomic<InterruptScope::State*> gInnermost{nullptr};

void onInterrupt(int) {
  InterruptScope::State* state = gInnermost.load();
  if (state != nullptr) {
    if (state->first != nullptr) state->first();
    if (state->messageLength > 0) writeStandardRaw(state->messageFd, {state->message, state->messageLength});
    if (state->file[0] != '\0') ::unlink(state->file);
  }
  ::_exit(130);
}

}  // namespace

InterruptScope::InterruptScope(Options options) : state_(new State) {
  state_->first = options.first;
  state_->messageLength = std::min(options.message.size(), sizeof state_->message);
  std::memcpy(state_->message, options.message.data(), state_->messageLength);
  state_->messageFd = options.toStandardError ? STDERR_FILENO : STDOUT_FILENO;
  state_->file[0] = '\0';
  state_->previous = gInnermost.load();
  gInnermost.store(state_);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == SIGQUIT && !options.quitToo) continue;
    ::sigaction(kSignals[i], nullptr, &state_->previousActions[i]);
    // A signal the program was started to ignore (a background job of a
    // script) stays ignored.
    state_->replaced[i] = state_->previousActions[i].sa_handler != SIG_IGN;
    if (state_->replaced[i]) ::sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptScope::~InterruptScope() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (state_->replaced[i]) ::sigaction(kSignals[i], &state_->previousActions[i], nullptr);
  }
  gInnermost.store(state_->previous);
  delete state_;
}

bool InterruptScope::removeOnInterrupt(const std::string& path) {
  if (path.size() >= sizeof state_->file) return false;
  std::memcpy(state_->file, path.c_str(), path.size() + 1);
  return true;
}

InterruptHold::InterruptHold() {
  static_assert(sizeof(sigset_t) <= sizeof saved_);
  sigset_t interrupts;
  ::sigemptyset(&interrupts);
  for (int sig : kSignals) ::sigaddset(&interrupts, sig);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, reinterpret_cast<sigset_t*>(saved_));
}

InterruptHold::~InterruptHold() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

namespace {

sigset_t pipeSignalOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool pipeSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

BrokenPipeGuard::BrokenPipeGuard() {
  static_assert(sizeof(sigset_t) <= sizeof previous_);
  sigset_t pipeOnly = pipeSignalOnly();
  wasPending_ = pipeSignalPending();
  active_ = pthread_sigmask(SIG_BLOCK, &pipeOnly, reinterpret_cast<sigset_t*>(previous_)) == 0;
}

BrokenPipeGuard::~BrokenPipeGuard() {
  if (!active_) return;
  sigset_t pipeOnly = pipeSignalOnly();
  if (!wasPending_ && pipeSignalPending()) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr);
}

void writeStandardRaw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tovrel::core
