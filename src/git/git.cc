/*
 * Answers questions about a git working copy by running git through run and trimming what it
 * prints. A failed run becomes false or none, so no error text reaches the caller.
 */
#include "git/git.h"

#include "core/text.h"
#include "git/process.h"

namespace tovrel::git {

bool IsRepo(const std::string& dir) {
  return run({"rev-parse", "--is-inside-work-tree"}, dir, OutputMode::StatusOnly).has_value();
}

std::optional<Head> CurrentHead(const std::string& dir) {
  if (!IsRepo(dir)) return std::nullopt;
  auto branch = run({"rev-parse", "--abbrev-ref", "HEAD"}, dir, OutputMode::Capture);
  // Without a first commit HEAD resolves to nothing, and git fails here.
  if (!branch) return std::nullopt;
  auto commit = run({"rev-parse", "HEAD"}, dir, OutputMode::Capture);
  if (!commit) return std::nullopt;

  Head head;
  head.Branch = core::trim(*branch);
  // git answers "HEAD" for the branch of a detached HEAD.
  if (head.Branch == "HEAD") head.Branch.clear();
  head.Commit = core::trim(*commit);
  return head;
}

}  // namespace tovrel::git
