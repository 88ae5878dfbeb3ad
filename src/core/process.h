#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

// Starting other programs: the one owner of child processes.
namespace tovrel::core {

// What happens to a child's output.
enum class ChildOutput {
  // Standard output and standard error go to the null device; only the exit
  // status counts.
  Discard,
  // Standard output is read whole and returned. Standard error is kept
  // apart and never printed; when the child fails, what it said travels
  // with the error (see childComplaint()).
  Capture,
  // Standard output and standard error are the program's own (the child
  // talks to the terminal directly). Our standard streams are flushed first
  // so the order on the terminal stays right.
  Inherit,
};

struct ChildProcess {
  // A name looked up on PATH ("git"), or a path to the program itself when
  // it holds a "/".
  std::string program;
  // The arguments after the program's name, each passed on as it is: no
  // shell is involved, so nothing in them is interpreted.
  std::vector<std::string> args;
  // The child's working directory; empty means ours.
  std::string dir;
  ChildOutput output = ChildOutput::Capture;
  // Variables set (or replaced) in the environment the child inherits.
  std::vector<std::pair<std::string, std::string>> setEnvironment;
  // With Capture: a child still running after this long is killed and the
  // run fails ("timed out after 10s"). None: no limit.
  std::optional<std::chrono::milliseconds> timeout;
};

// Runs the child and waits for it. Standard input is the null device.
// Returns its standard output with ChildOutput::Capture, empty otherwise.
// Fails when it cannot be started ("start git: No such file or directory"),
// exits with a status other than 0 ("exit status 128"), is ended by a signal
// ("signal: 9") or runs out of time. The child does not inherit a blocked
// signal mask, an ignored SIGPIPE or any descriptor of ours beyond the
// standard streams. Safe to call from several threads.
Result<std::string> runChild(const ChildProcess& child);

// What a failed Capture run's child wrote on standard error; empty for
// other failures.
std::string childComplaint(const Error& error);

// Runs the program at `path` with `argv` (its name first) in place of this
// process, with the same standard streams; returns only on failure ("exec
// <path>: ..."). Windows cannot replace a process: there the program runs
// as a waited-for child sharing this console, and a non-zero exit status
// is a failure ("exit status 3").
Status replaceProcess(const std::string& path, const std::vector<std::string>& argv);

// Windows only: starts the child on its own (no console window of ours, no
// handle of ours inherited, a process group of its own) and does not wait.
// Fails when it cannot be started.
Status startDetached(const ChildProcess& child);

// One argument for a Windows command line, as the C runtime's and
// CommandLineToArgvW's parser read it back: "" for an empty one; unchanged
// without blank, tab or double quote; otherwise each double quote escaped
// with a backslash and the whole enclosed in double quotes. Backslashes are
// doubled only where they precede a double quote (an escaped one or the
// closing one), so that the argument arrives unchanged.
std::string quoteWindowsArg(std::string_view arg);

namespace detail {

// The standard-error text of a failed run, carried by its error.
struct Complaint {
  std::string text;
};

}  // namespace detail

}  // namespace tovrel::core
