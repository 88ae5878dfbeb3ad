#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace tovrel::git {

// Where HEAD of a working copy stands.
struct Head {
  // Short name of the current branch, trimmed; empty on a detached HEAD (and,
  // as git cannot tell them apart here, on a branch named "HEAD").
  std::string Branch;
  // The full commit id HEAD points to, trimmed.
  std::string Commit;
};

// None of these queries prints anything or reports an error: git missing
// from PATH, `dir` outside a work tree or any failing git command reads as
// "no". Each call starts its git processes afresh, one at a time, in `dir`
// (empty means the current directory).

// Whether `dir` lies inside a git work tree.
bool IsRepo(const std::string& dir);

// Whether `dir` (empty: the current directory) or a directory above it holds
// a ".git" (the repository's directory, or the file a linked worktree or
// submodule has in its place). Asks no git: a repository that git refuses
// to read is still one, and what packing and the deploy plan do there must
// not depend on whether git happens to work.
bool InRepository(const std::string& dir);

// Branch and commit of HEAD in `dir`; none when `dir` is not in a work tree or
// either the branch or the commit cannot be read (never half a record).
std::optional<Head> CurrentHead(const std::string& dir);

// Keeps the file `name` of directory `dir` out of git's view of the work
// tree when `dir` lies inside one: a line for it is added to the
// repository's own exclude file (.git/info/exclude), unless an ignore rule
// already covers it. Meant for files the program writes beside the user's
// (a backup), which must not read as uncommitted changes. Does nothing
// outside a repository; fails with what git said, or the system's error.
core::Status ExcludeFromWorkTree(const std::string& dir, const std::string& name);

}  // namespace tovrel::git
