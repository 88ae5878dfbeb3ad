#include "git/status.h"

#include "core/text.h"
#include "git/process.h"

namespace tovrel::git {

namespace {

// Reads "git status --porcelain=v2 --branch": header lines "# branch.oid
// <commit>" ("(initial)" before the first commit) and "# branch.head
// <name>" ("(detached)"), then one line per changed path.
WorkTree parseStatus(const std::string& listing) {
  WorkTree tree;
  std::string commit;
  std::string branch;
  for (const std::string& line : core::split(listing, '\n')) {
    if (line.starts_with("# ")) {
      if (line.starts_with("# branch.oid ")) commit = core::trim(line.substr(13));
      if (line.starts_with("# branch.head ")) branch = core::trim(line.substr(14));
      continue;
    }
    if (!core::trim(line).empty()) ++tree.status.ChangedFiles;
  }
  tree.status.Dirty = tree.status.ChangedFiles > 0;
  if (!commit.empty() && commit != "(initial)") {
    Head head;
    head.Commit = commit;
    // A branch named "HEAD" cannot be told from a detached HEAD by the
    // branch query either; both read as no branch.
    if (branch != "(detached)" && branch != "HEAD") head.Branch = branch;
    tree.status.CurrentBranch = head.Branch;
    tree.head = std::move(head);
  }
  return tree;
}

}  // namespace

core::Result<std::optional<WorkTree>> InspectWorkTree(const std::string& dir) {
  // --no-optional-locks: a question must not rewrite the index (and so
  // cannot collide with a git command the user runs at the same time).
  auto listing = query({"--no-optional-locks", "status", "--porcelain=v2", "--branch"}, dir, OutputMode::Capture);
  if (!listing) {
    if (InRepository(dir)) return std::unexpected(listing.error());
    return std::optional<WorkTree>();
  }
  return std::optional<WorkTree>(parseStatus(*listing));
}

core::Result<std::optional<WorkingTreeStatus>> WorkingTreeStatusIn(const std::string& dir) {
  TOVREL_TRY_ASSIGN(std::optional<WorkTree> tree, InspectWorkTree(dir));
  if (!tree) return std::optional<WorkingTreeStatus>();
  return std::optional<WorkingTreeStatus>(std::move(tree->status));
}

}  // namespace tovrel::git
