#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "core/io.h"

namespace tovrel::ui {

// How often the spinner draws its next frame.
inline constexpr std::chrono::milliseconds kSpinnerTick{80};

// How the work under a spinner ended; it decides the closing line's mark.
enum class Outcome { Success, Failure };

// An animated one-line indicator on the error stream, with an optional
// percentage, drawn by its own thread while the caller does slow work.
//
// Frames are "\r<frame> <label>" or "\r<frame> <label> (<n>%)", only the frame
// coloured (yellow, when io.colour is on). Nothing is drawn before the first
// tick, so work shorter than one tick never shows the indicator. Where the
// error stream cannot be redrawn (io.errRedraws off: a file, a pipe, TERM
// "dumb") nothing is drawn or erased at all; only the closing line comes.
class Spinner {
 public:
  // Starts the drawing thread and returns at once; prints nothing itself.
  // `io` must outlive the spinner. `tick` exists so tests can run the
  // animation faster or slower; the program always uses kSpinnerTick.
  static std::unique_ptr<Spinner> Start(const core::IO& io, std::string label,
                                        std::chrono::milliseconds tick = kSpinnerTick);

  // Stops the spinner silently (line erased, no closing line) if Stop was
  // never called.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Shows `percent`, clamped to 0..100, from the next frame on. Callable from
  // any thread until Stop.
  void SetProgress(int percent);

  // Ends the drawing thread and waits for it, so no frame can follow; then
  // erases the line on the error stream ("\r\x1b[K", whether or not colour is
  // on or a frame was drawn; only where it can be redrawn) and, unless `message` is empty, prints "✓ <message>"
  // in green (Outcome::Success) or "✗ <message>" in red on the output stream.
  // Calls after the first do nothing.
  void Stop(Outcome outcome, std::string_view message);

 private:
  Spinner(const core::IO& io, std::string label, std::chrono::milliseconds tick);
  void run();

  const core::IO& io_;
  const std::string label_;
  const std::chrono::milliseconds tick_;
  std::mutex mu_;  // guards percent_ and done_
  std::condition_variable wake_;
  int percent_ = -1;  // -1: no percentage shown
  bool done_ = false;
  bool stopped_ = false;  // owner's side only
  std::thread drawer_;
};

// Runs `work` on the caller's thread under a spinner labelled `label`. The
// work receives a progress function (callable from any thread while the work
// runs) that feeds the spinner's percentage. On success the spinner closes
// with "✓ <doneMessage>" (nothing when doneMessage is empty); on failure the
// line is only erased and the work's error is returned unchanged, for the
// caller to report.
core::Status RunWithProgress(const core::IO& io, std::string_view label, std::string_view doneMessage,
                             const std::function<core::Status(std::function<void(int)> progress)>& work);

// For a signal handler that ends the program while a spinner may be drawing
// (the push command on SIGINT/SIGTERM, before exiting with status 130): keeps
// every running spinner from drawing again and writes "\r\x1b[K" to file
// descriptor 2 when one is running. Async-signal-safe: it only touches
// lock-free atomics and calls write(2). It cannot wait for the drawing
// thread, so a frame already half-written may still land after the erase;
// a caller that can run outside the handler (a thread waiting with sigwait)
// should Stop the spinner instead. Spinners drawing to another stream than
// the process's standard error (tests) are not erased by it. Meant for the
// end of the process: spinners stay halted afterwards.
void eraseActiveSpinnerLine();

}  // namespace tovrel::ui
