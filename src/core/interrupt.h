#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Interrupts: Ctrl-C, termination and a closed terminal or console. While an
// InterruptScope lives they carry out what was prepared for them and end the
// process with status 130, instead of leaving a half-done state behind. On
// POSIX systems these are the signals SIGINT, SIGTERM and SIGHUP (and SIGQUIT
// when asked for); on Windows the console's Ctrl-C, Ctrl-Break and close
// events. An interrupt the process was started to ignore (a background job)
// stays ignored.
namespace tovrel::core {

class InterruptScope {
 public:
  struct Options {
    // Whether SIGQUIT (Ctrl-\) counts as well. Windows has no such event.
    bool quitToo = false;
    // Called first. It runs where only a few system calls are safe (in a
    // signal handler): no allocation, no locks.
    void (*first)() = nullptr;
    // Written on standard output (or standard error when `toStandardError`)
    // after `first`.
    std::string message;
    bool toStandardError = false;
  };

  explicit InterruptScope(Options options);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // The file an interrupt removes (empty: none). False when the name is too
  // long to be kept. Call it inside an InterruptHold when the file is made
  // at the same time, so no interrupt slips in between.
  bool removeOnInterrupt(const std::string& path);

  // Keeps the previous scope's settings and the prepared data.
  struct State;

 private:
  State* state_;
};

// Holds interrupts back in the calling thread while it lives; one that
// arrives meanwhile takes effect when the hold ends.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  alignas(8) unsigned char saved_[128];
};

// Writes `bytes` to standard error (2) or output (1) with as few calls as
// possible: safe inside an interrupt (no allocation, no locks). Failures are
// dropped.
void writeStandardRaw(int fd, std::string_view bytes);

}  // namespace tovrel::core

namespace tovrel::core {

// Holds SIGPIPE back for the calling thread while it lives (a write on a
// connection the peer has closed would otherwise end the process), and
// swallows one that arrived meanwhile; other threads are not affected.
// Windows has no such signal: there a failed write is only a failed write.
class BrokenPipeGuard {
 public:
  BrokenPipeGuard();
  ~BrokenPipeGuard();
  BrokenPipeGuard(const BrokenPipeGuard&) = delete;
  BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

 private:
  alignas(8) unsigned char previous_[128];
  bool active_ = false;
  bool wasPending_ = false;
};

}  // namespace tovrel::core
