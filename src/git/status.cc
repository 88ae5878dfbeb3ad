/*
 * Builds the working-tree summary from the branch CurrentHead finds and the lines of git's
 * porcelain listing, keeping the defaults when either is unavailable.
 */
#include "git/status.h"

#include "core/text.h"
#include "git/git.h"
#include "git/process.h"

namespace tovrel::git {

std::optional<WorkingTreeStatus> WorkingTreeStatusIn(const std::string& dir) {
  if (!IsRepo(dir)) return std::nullopt;

  WorkingTreeStatus status;
  if (auto head = CurrentHead(dir); head && !head->Branch.empty()) status.CurrentBranch = head->Branch;

  auto listing = run({"status", "--porcelain"}, dir, OutputMode::Capture);
  if (!listing) return status;
  for (const std::string& line : core::split(*listing, '\n')) {
    // The final line feed leaves an empty last piece: " M a\n" splits into two pieces and counts
    // as 1.
    if (!core::trim(line).empty()) ++status.ChangedFiles;
  }
  status.Dirty = status.ChangedFiles > 0;
  return status;
}

}  // namespace tovrel::git
