#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tovrel::git {

// What happens to git's output.
enum class OutputMode {
  // Standard output and standard error go to the null device; only the exit
  // status counts.
  StatusOnly,
  // Standard output is read whole and returned. Standard error is kept
  // apart and never printed; when git fails, what it said travels with the
  // error (see complaint()).
  Capture,
  // Standard output and standard error are the program's own (git talks to
  // the terminal directly). Our standard streams are flushed first so the
  // order on the terminal stays right.
  Terminal,
};

// Runs the program "git", looked up on PATH, with `args` passed as separate
// arguments (no shell is involved, so nothing in them is interpreted).
//
// `dir` is the working directory for git; empty means the current directory.
// Standard input is the null device and the environment is inherited. The
// call blocks until git has exited; there is no time limit.
//
// Returns git's standard output in Capture mode and an empty text in the
// other modes. Fails when git cannot be started (not on PATH, `dir` missing:
// the error text is "start git: " followed by the system's message, for
// example "start git: No such file or directory"), when it exits with a
// status other than 0 ("exit status 128"), or when a signal ends it
// ("signal: 9").
//
// Safe to call from several threads; each call waits only for its own child.
core::Result<std::string> run(const std::vector<std::string>& args, const std::string& dir, OutputMode mode);

// run() for the program's own questions to git, which only read: the
// repository's configuration may not start programs on their behalf (a
// cloned repository's core.fsmonitor is a command line) and no pager is
// started. The user's own commands (git push) go through run().
core::Result<std::string> query(const std::vector<std::string>& args, const std::string& dir, OutputMode mode);

// What git wrote on standard error before a failure of a Capture run,
// empty for other failures.
std::string complaint(const core::Error& error);

// The words to show a user for a failed git command: git's own first
// complaint ("fatal: ..." where there is one), followed by the advice git
// gives with it for a repository owned by someone else (the safe.directory
// command), each further line indented by two blanks; the error's own text
// when git said nothing ("start git: No such file or directory").
std::string failureText(const core::Error& error);

}  // namespace tovrel::git
