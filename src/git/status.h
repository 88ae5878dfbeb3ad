#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "git/git.h"

namespace tovrel::git {

// The state of a working tree.
struct WorkingTreeStatus {
  // True exactly when ChangedFiles is above 0.
  bool Dirty = false;
  // One per path that git's status reports: modified, staged, deleted,
  // moved or untracked. Ignored files do not count.
  int ChangedFiles = 0;
  // The branch CurrentHead found, or empty (detached HEAD, no commit yet).
  std::string CurrentBranch;
};

// Where HEAD stands and what changed, as one git process reads them.
struct WorkTree {
  // None when HEAD has no commit yet; otherwise as CurrentHead finds it.
  std::optional<Head> head;
  WorkingTreeStatus status;
};

// HEAD and the working-tree state of `dir` (empty means the current
// directory), read by one git process. None when `dir` is not inside a git
// work tree. Inside one (a ".git" in `dir` or above it) a failing git is an
// error, never a clean tree: a repository git refuses to read (owned by
// another user, a damaged index) or git missing from PATH must not pass for
// "nothing changed". The error's git::failureText says what git said.
core::Result<std::optional<WorkTree>> InspectWorkTree(const std::string& dir);

// The working-tree state of `dir` alone, by the same rules.
core::Result<std::optional<WorkingTreeStatus>> WorkingTreeStatusIn(const std::string& dir);

}  // namespace tovrel::git
