#pragma once

#include <optional>
#include <string>

namespace tovrel::git {

// The state of a working tree.
struct WorkingTreeStatus {
  // True exactly when ChangedFiles is above 0.
  bool Dirty = false;
  // One per path that "git status --porcelain" reports: modified, staged,
  // deleted, moved or untracked. Ignored files do not count.
  int ChangedFiles = 0;
  // The branch CurrentHead found, or empty (detached HEAD, no commit yet).
  std::string CurrentBranch;
};

// The working-tree state of `dir` (empty means the current directory); none
// only when `dir` is not inside a work tree (or git is missing). When the
// status listing itself fails the tree is reported clean rather than failing
// the whole query. Prints nothing.
std::optional<WorkingTreeStatus> WorkingTreeStatusIn(const std::string& dir);

}  // namespace tovrel::git
